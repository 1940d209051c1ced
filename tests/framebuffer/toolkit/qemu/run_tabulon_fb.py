#!/usr/bin/env python3
"""tabulon-fb on a kernel framebuffer: boots the program in qemu at 16 and 32 bits per pixel with
virtio disk images (each a FAT32 and an ext2 partition and free space; the 32-bit guest has four
disks), waits for the main window and opens the Disk menu by the keyboard. The host then judges the images: partition table,
fsck.fat -n, e2fsck -fn and a manifest of every file, all as they were before the run. Each guest
starts the program again for each way it can end (SIGTERM, SIGINT, SIGHUP, a crash signal, an abort
as a fatal toolkit error makes, Disk > Exit) and checks that the console shows text and reads a typed line afterwards.

run_tabulon_fb.py GUEST_RUN TABULON_FB DATA GOLDEN_DIR OUT_DIR
The first-run question over the main window, the main window and its Disk menu are compared pixel
for pixel with the reviewed golden pictures of each depth; with TABULON_UPDATE_GOLDENS=1 the
screenshots of a passing run become the golden pictures (review them before committing).
Prints the start-up time (program start to the main window drawn, on the guest's clock) and the
peak resident memory of each run. A missing guest kernel or qemu fails the test.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png, run_guests  # noqa: E402

PRESETS = {"16": "vesa16", "32": "vesa32"}
DISKS = {"16": 2, "32": 4}
# The 16-bit guest starts with the interface mode kept (its start-up time is that of the main
# window alone); the 32-bit guest starts as on the first day, with the question.
FIRST_RUN = {"16": False, "32": True}
# How each started program ends, and the status the shell sees: a signal gives 128 + its number
# (the program gives the console back and dies of the signal it got).
# SIGABRT is the way the toolkit's fatal-error reporter ends a program (it prints and aborts).
ENDINGS = {"16": ["TERM", "exit", "INT"], "32": ["HUP", "SEGV", "ABRT"]}
STATUS = {"exit": 0, "HUP": 129, "INT": 130, "ABRT": 134, "SEGV": 139, "TERM": 143}
MIB = 1 << 20
# Partitions in MiB: FAT32 from 1 to 49, ext2 from 49 to 81, free up to 128.
LAYOUT = "label: dos\nstart=2048, size=98304, type=c\nstart=100352, size=65536, type=83\n"


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def make_disk(path, tag, work):
    with open(path, "wb") as f:
        f.truncate(128 * MIB)
    run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", path, input=LAYOUT.encode())
    tree = os.path.join(work, "tree-" + tag)
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    for n in range(6):
        with open(os.path.join(tree, "sub" if n % 2 else "", "file%d.bin" % n), "wb") as f:
            f.write(hashlib.sha256(("%s-%d" % (tag, n)).encode()).digest() * (300 * (n + 1)))
    fat = os.path.join(work, "fat.part")
    with open(fat, "wb") as f:
        f.truncate(98304 * 512)
    run("mkfs.vfat", "-F", "32", "-n", "DATA", fat)
    run("mcopy", "-s", "-i", fat, os.path.join(tree, "file0.bin"), os.path.join(tree, "sub"), "::/")
    ext = os.path.join(work, "ext.part")
    with open(ext, "wb") as f:
        f.truncate(65536 * 512)
    run("mkfs.ext2", "-q", "-F", "-L", "linux", "-I", "128", "-O", "^resize_inode,^dir_index", "-d", tree, ext)
    for part, sector in ((fat, 2048), (ext, 100352)):
        run("dd", "if=" + part, "of=" + path, "bs=512", "seek=%d" % sector, "conv=notrunc,sparse", "status=none")
        os.unlink(part)


def extract(image, sector, count, out):
    part = out + ".part"
    run("dd", "if=" + image, "of=" + part, "bs=512", "skip=%d" % sector, "count=%d" % count, "status=none")
    return part


def judge(image):
    """(verdicts, manifest) of one image: every judge's result and every file with size and hash."""
    verdicts = [run("sfdisk", "-d", image).stdout.decode().split("\n", 2)[2]]
    manifest = {}
    work = image + ".judge"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fat = extract(image, 2048, 98304, os.path.join(work, "fat"))
    ext = extract(image, 100352, 65536, os.path.join(work, "ext"))
    for cmd in (["fsck.fat", "-n", fat], ["e2fsck", "-fn", ext]):
        r = subprocess.run(cmd, capture_output=True)
        verdicts.append("%s: %d" % (cmd[0], r.returncode))
    run("mcopy", "-s", "-n", "-m", "-i", fat, "::/", os.path.join(work, "fat-files"))
    os.makedirs(os.path.join(work, "ext-files"))
    run("debugfs", "-R", "rdump / " + os.path.join(work, "ext-files"), ext)
    for root, _, files in os.walk(work):
        for name in files:
            path = os.path.join(root, name)
            if path.endswith(".part"):
                continue
            rel = os.path.relpath(path, work)
            data = open(path, "rb").read()
            manifest[rel] = (len(data), hashlib.sha256(data).hexdigest())
    shutil.rmtree(work)
    return verdicts, manifest


def main():
    guest, program, data, golden_dir, out_root = sys.argv[1:6]
    update = os.environ.get("TABULON_UPDATE_GOLDENS") == "1"
    shutil.rmtree(out_root, ignore_errors=True)
    os.makedirs(out_root)
    settings = {}
    for depth, first in FIRST_RUN.items():
        settings[depth] = os.path.join(out_root, "tabulon-%s.ini" % depth)
        with open(settings[depth], "w") as f:
            # No settings yet: the first-run question comes up as a modal dialog over the main window.
            f.write("" if first else "[MAIN]\nViewMode=1\n")
    images, before = {}, {}
    for depth, count in DISKS.items():
        images[depth] = [os.path.join(out_root, "disk%s-%d.img" % (depth, n)) for n in range(count)]
        for n, path in enumerate(images[depth]):
            make_disk(path, "%s-%d" % (depth, n), out_root)
            before[path] = judge(path)
    failed = False
    for path, (verdicts, manifest) in before.items():
        if verdicts[1:] != ["fsck.fat: 0", "e2fsck: 0"] or len(manifest) != 10:  # 4 on FAT32, 6 on ext2
            print("%s: the fixture is not clean: %s, %d files" % (path, verdicts[1:], len(manifest)))
            failed = True
    if failed:
        return 1

    def arguments(depth, out):
        drives = " ".join("-drive file=%s,if=virtio,format=raw" % p for p in images[depth])
        names = ":".join("/dev/vd%s" % chr(ord("a") + n) for n in range(len(images[depth])))
        # The program is started once per ending, in the background, so the script can read its
        # peak memory and end it by a signal (or the person chooses Disk > Exit). After each end a
        # line is written on the console and photographed, and a line typed on the keyboard is
        # read back: text mode and the keyboard's mode were given back. The guest's own pauses stay:
        # a signal is to come while the program idles with its window up (a second after it is
        # drawn), and the first program keeps its window twelve seconds, the time the keys take to
        # open and close its menu, before its peak memory is read.
        script = ("n=0; for e in %s; do n=$((n+1)); rm -f /tmp/err; "
                  "TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon-%s.ini TABULON_DISKS=%s /app/tabulon-fb 2>/tmp/err & "
                  "p=$!; until grep -q drawn /tmp/err || ! kill -0 $p 2>/dev/null; do sleep 0.2; done; cat /tmp/err; "
                  "if [ $n = 1 ]; then sleep 12; grep VmHWM /proc/$p/status; fi; "
                  "if [ $e = exit ]; then wait $p; else sleep 1; kill -$e $p; wait $p; fi; "
                  "echo \"tabulon-fb: ended $e $?\"; echo CONSOLE-IS-BACK-$e > /dev/tty0; "
                  "echo \"tabulon-fb: console written $e\"; read -t 20 line < /dev/tty1; "
                  "echo \"tabulon-fb: typed [$line] after $e\"; done; sleep 2")
        cmd = script % (" ".join(ENDINGS[depth]), depth, names)
        # Each picture once the screen has stopped changing on what the key before it brought up.
        keys = ("steady:dialog ret settled:main " if FIRST_RUN[depth] else "steady:main ") + "alt-d settled:menu esc"
        expect = []
        for n, e in enumerate(ENDINGS[depth]):
            if n:
                # A program the guest ends by a signal gets it a second after it said its main
                # window is drawn: its picture is taken at once. The one the person ends waits.
                keys += " wait:main_window_drawn %s:started-%s" % ("steady" if e == "exit" else "shot", e)
            if e == "exit":
                keys += " alt-d settled:disk-menu-%s alt-x" % e
            keys += " wait:tabulon-fb:_console_written_%s settled:console-%s o k ret" % (e, e)
            expect += ["--expect", "tabulon-fb: ended %s %d" % (e, STATUS[e]),
                       "--expect", "tabulon-fb: typed [ok] after %s" % e]
        return ["--modules", "virtio_pci,virtio_blk", "--qemu-args", "-vga std " + drives, "--cmd", cmd,
                "--marker", "main window drawn", "--settle", "0", "--keys", keys, "--timeout", "280"] + expect + [
                "--out", out, program, data, settings[depth]]
    results = run_guests(guest, PRESETS, out_root, arguments)
    for depth, (code, out) in results.items():
        log = open(os.path.join(out, "serial.log"), errors="replace").read()
        started = re.search(r"guest: starting: .*\(([0-9.]+)s\)", log)
        drawn = re.search(r"main window drawn at ([0-9.]+) s", log)
        peak = re.search(r"VmHWM:\s+(\d+) kB", log)
        if started and drawn:
            print("depth %s: start-up to the main window %.2f s" % (depth, float(drawn.group(1)) - float(started.group(1))))
        if peak:
            print("depth %s: peak RSS %.1f MiB with %d disks" % (depth, int(peak.group(1)) / 1024, DISKS[depth]))
        if code != 0:
            print("depth %s: the run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
            continue
        for path in images[depth]:
            after = judge(path)
            if after != before[path]:
                print("depth %s: %s changed: %s" % (depth, path, after[0] if after[0] != before[path][0] else after[1:]))
                failed = True
        for name in (["dialog"] if FIRST_RUN[depth] else []) + ["main", "menu"]:
            path = os.path.join(out, name + ".png")
            golden = os.path.join(golden_dir, "tabulon-fb-%s-%s.png" % (depth, name))
            if update:
                shutil.copyfile(path, golden)
            elif not os.path.exists(golden):
                print("depth %s: no golden picture %s" % (depth, golden))
                failed = True
            else:
                bad = differences(depth, read_png(path), read_png(golden))
                if bad:
                    print("depth %s: %s: %d pixels differ from %s, first %s" % (depth, name, len(bad), golden, bad[0]))
                    failed = True
        main_shot = read_png(os.path.join(out, "main.png"))
        colours = {p for row in main_shot[::8] for p in row[::8]}
        if len(colours) < 8:
            print("depth %s: the main window is not on the screen (%d colours)" % (depth, len(colours)))
            failed = True
        # The text console after SIGTERM: mostly its black background with a few lines of text, not
        # the program's last picture.
        for e in ENDINGS[depth]:
            console = read_png(os.path.join(out, "console-%s.png" % e))
            pixels = [p for row in console for p in row]
            lit = sum(1 for p in pixels if p != (0, 0, 0))
            if not 0 < lit < len(pixels) // 10:
                print("depth %s: after %s the console was not given back (%d of %d pixels lit)" % (depth, e, lit, len(pixels)))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
