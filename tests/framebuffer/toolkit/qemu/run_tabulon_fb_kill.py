#!/usr/bin/env python3
"""tabulon-fb killed outright on a guest's console. SIGKILL cannot be caught, so the program cannot
give its console back itself: graphics mode, the medium-raw keyboard, the raw terminal and switching
under the program would stay, and no key would reach anybody. Two guests (16 and 8 bits per pixel) each
start the program over one virtio disk and end it three ways:
  KILL      the program alone is killed; its console watcher gives the console back at once;
  KILL-ALL  the program and its watcher are killed together, leaving the console as a dead instance
            leaves it (no typing is tried on it);
  TERM      a new start on that dead console, ended by SIGTERM: it must give back a living console,
            not the dead modes it found.
After KILL and TERM a line is written on the console and photographed, and a line typed on the
keyboard is read back from the console. The disk image must stay as it was.

run_tabulon_fb_kill.py GUEST_RUN TABULON_FB DATA OUT_DIR
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import read_png, run_guests  # noqa: E402

MIB = 1 << 20
# The 8-bit screen is the one whose colour map the program replaces.
PRESETS = {"16": "vesa16", "8": "vesa8"}
LAYOUT = "label: dos\nstart=2048, size=65536, type=83\n"

# The guest's script (busybox ash). start: the program in the background until its main window is
# drawn. children: the processes whose parent is the given one (the watcher). typed: a line written
# on the console, then a line read from the keyboard. Its pauses are the timing under test: each kill
# comes while the program idles with its window up (a second after it is drawn), and a new start
# comes a second after a dead instance left the console.
SCRIPT = r"""
start() { rm -f /tmp/err; TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_DISKS=/dev/vda /app/tabulon-fb 2>/tmp/err &
  p=$!; until grep -q drawn /tmp/err || ! kill -0 $p 2>/dev/null; do sleep 0.2; done; cat /tmp/err; sleep 1; }
children() { for f in /proc/[0-9]*/stat; do read -r c n st pp rest < $f 2>/dev/null && [ "$pp" = "$1" ] && echo $c; done; }
typed() { echo CONSOLE-IS-BACK-$1 > /dev/tty0; echo "tabulon-fb: console written $1"; line=;
  read -t 30 line < /dev/tty1; echo "tabulon-fb: typed [$line] after $1"; }
start; kill -KILL $p; wait $p; echo "tabulon-fb: ended KILL $?"; typed KILL
start; w=$(children $p); echo "tabulon-fb: watcher [$w]";
  echo "tabulon-fb: the watcher holds $(ls /proc/$w/fd | wc -l) files: $(ls -l /proc/$w/fd | sed -n 's/.*-> //p' | tr '\n' ' ')"; grep -E "^(Rss|Private)" /proc/$w/smaps_rollup; kill -KILL $w $p; wait $p; echo "tabulon-fb: ended KILL-ALL $?"
sleep 1; start; kill -TERM $p; wait $p; echo "tabulon-fb: ended TERM $?"; typed TERM
sleep 2
"""


def main():
    guest, program, data, out_root = sys.argv[1:5]
    shutil.rmtree(out_root, ignore_errors=True)
    os.makedirs(out_root)
    settings = os.path.join(out_root, "tabulon.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    images, before = {}, {}
    for depth in PRESETS:
        images[depth] = os.path.join(out_root, "disk%s.img" % depth)
        with open(images[depth], "wb") as f:
            f.truncate(64 * MIB)
        subprocess.run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", images[depth]], input=LAYOUT.encode(),
                       check=True)
        before[images[depth]] = hashlib.sha256(open(images[depth], "rb").read()).hexdigest()

    def arguments(depth, out):
        # The main window is photographed as soon as the program says it is drawn: the guest kills
        # it a second later. Each console is photographed once its line is written and the screen,
        # unlike the program's last picture, has stopped changing (its cursor blinks on).
        keys = ("shot:main wait:tabulon-fb:_console_written_KILL settled:console-KILL o k ret "
                "wait:tabulon-fb:_ended_KILL-ALL wait:main_window_drawn shot:restarted "
                "wait:tabulon-fb:_console_written_TERM settled:console-TERM o k ret")
        expect = []
        for e, status in (("KILL", 137), ("KILL-ALL", 137), ("TERM", 143)):
            expect += ["--expect", "tabulon-fb: ended %s %d" % (e, status)]
        for e in ("KILL", "TERM"):
            expect += ["--expect", "tabulon-fb: typed [ok] after %s" % e]
        return ["--modules", "virtio_pci,virtio_blk", "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % images[depth],
                "--cmd", SCRIPT.strip(),
                "--marker", "main window drawn", "--settle", "0", "--keys", keys, "--timeout", "280"] + expect + [
                "--out", out, program, data, settings]

    failed = False
    for depth, (code, out) in run_guests(guest, PRESETS, out_root, arguments).items():
        if code != 0:
            print("depth %s: the run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
        log = open(os.path.join(out, "serial.log"), errors="replace").read()
        # The lines the guest wrote, not the script's text that the guest echoes when it starts it.
        watcher = [line for line in log.splitlines() if line.startswith("tabulon-fb: watcher [")]
        if not watcher or "[]" in watcher[0]:
            print("depth %s: the program had no watcher process: %s" % (depth, watcher))
            failed = True
        # The console and the pipe from the program: no disk, no framebuffer, no output.
        holds = [line for line in log.splitlines() if line.startswith("tabulon-fb: the watcher holds")]
        print("depth %s: %s" % (depth, holds[0][len("tabulon-fb: "):] if holds else "no watcher files listed"))
        if not holds or "holds 2 files:" not in holds[0] or "/dev/tty0" not in holds[0] or "pipe:" not in holds[0]:
            print("depth %s: the watcher holds more than the console and its pipe" % depth)
            failed = True
        for line in log.splitlines():
            if line.startswith(("Rss:", "Private_")):
                print("depth %s: the watcher's %s" % (depth, " ".join(line.split())))
        # The text console after each end: mostly its black background with a few lines of text,
        # not the program's last picture. On the 8-bit screen the program's colour map makes the
        # console's grey black: text shows only when the console's palette came back.
        for e in ("KILL", "TERM"):
            path = os.path.join(out, "console-%s.png" % e)
            if not os.path.exists(path):
                print("depth %s: no screenshot of the console after %s" % (depth, e))
                failed = True
                continue
            pixels = [p for row in read_png(path) for p in row]
            lit = sum(1 for p in pixels if p != (0, 0, 0))
            if not 0 < lit < len(pixels) // 10:
                print("depth %s: after %s the console was not given back (%d of %d pixels lit)" % (depth, e, lit, len(pixels)))
                failed = True
    for path, digest in before.items():
        if hashlib.sha256(open(path, "rb").read()).hexdigest() != digest:
            print("%s changed" % path)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
