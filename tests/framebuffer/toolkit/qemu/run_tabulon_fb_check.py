#!/usr/bin/env python3
"""The check command of tabulon-fb on a guest's real disk, with the keyboard alone. The host makes
a virtio disk (FAT32, ext2) and damages the FAT32 volume first: its information sector says 12
clusters are free. In the guest (32 bits per pixel, the FAT checker brought along) the keys choose
the FAT32 partition, open its context menu and Check, and accept the check dialog: the tool console
must show the checker's report of the wrong count and that it left the file system unchanged
(read off the screen), and the image must be as it was. Then Check again with "Fix the found
errors": the checker runs on the partition's own node, /dev/vda1, its two questions (correct the
count, write the changes) are answered by typing. Disk > Exit ends the program. The host judges
the image: the checker finds the FAT32 volume clean, every file as it was, and not a byte outside
the partition's information sector changed.

run_tabulon_fb_check.py GUEST_RUN TABULON_FB DATA OUT_DIR
The screenshots of each step stay in OUT_DIR/guest.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import files  # noqa: E402
from run_tabulon_fb import make_disk  # noqa: E402

FAT_START, FAT_SECTORS = 2048, 98304
# The free-cluster count of the FAT32 information sector (the partition's sector 1).
FREE_COUNT_AT = (FAT_START + 1) * 512 + 488

# Home chooses the list's first row (the FAT32 partition); Shift+F10 opens its context menu, whose
# seventh entry is Check (Copy, Move, Resize, Change Label, Format, Delete, Check); Enter accepts
# the check dialog. Escape closes the console. In the second dialog Alt+F sets "Fix the found
# errors"; each of the checker's questions is answered with 1 and Enter (correct; write the changes).
# Each picture is taken once the screen has stopped changing on what the key before it brought up;
# a console's picture once the checker has ended (the guest's stand-in says so on the serial
# console) and the console shows all it wrote, a question's once it is on the screen.
OPEN_CHECK = ("home shift-f10 settled:{opened} down down down down down down down settled:{menu} ret "
              "settled:{dialog}")
# The image is copied as it is once the read-only check's console is closed.
KEYS = ("steady:start " + OPEN_CHECK.format(opened="opened", menu="context-menu", dialog="check-dialog") +
        " ret wait:checker:_ended steady:check-console esc settled:after-check copy:{image}:{copy} " +
        OPEN_CHECK.format(opened="opened-again", menu="context-menu-again", dialog="check-dialog-again") +
        " alt-f settled:check-dialog-fix ret reading:repair-question:correct 1 ret reading:repair-write:Leave"
        " 1 ret wait:checker:_ended steady:repair-console esc settled:after-repair alt-d settled:disk-menu alt-x")
# The checker as the program finds it first on the PATH: the real one, and then a line on the serial
# console saying it has ended, which the person sees on the screen as the checker's last words and
# its Stop button greyed.
CHECKER_WATCH = ("mkdir -p /tmp/bin && printf '#!/bin/sh\\n/app/sys/sbin/fsck.fat \"$@\"\\ns=$?\\n"
                 "echo \"checker: ended $s\" > /dev/console\\nexit $s\\n' > /tmp/bin/fsck.fat && "
                 "chmod +x /tmp/bin/fsck.fat && ")


def screen_text(png):
    """The words tesseract reads on a screenshot, at three times its size, on one thread."""
    big = png[:-4] + "-x3.png"
    subprocess.run(["convert", png, "-scale", "300%", big], check=True)
    return subprocess.run(["tesseract", big, "-"], capture_output=True, text=True, check=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout


def checker_files():
    """The FAT checker and the libraries it loads, as SRC:DEST data of the guest (under /app/sys)."""
    data = []
    linked = subprocess.run(["ldd", "/sbin/fsck.fat"], capture_output=True, text=True, check=True).stdout
    for line in linked.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            data.append("%s:sys%s" % (m.group(1), m.group(1)))
    return data + ["/sbin/fsck.fat:sys/sbin/fsck.fat"]


def outside(image):
    """The image's bytes but the FAT32 information sector's."""
    with open(image, "rb") as f:
        data = f.read()
    info = (FAT_START + 1) * 512
    return data[:info] + data[info + 512:]


def main():
    guest, program, data, out = sys.argv[1:5]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    settings = os.path.join(out, "tabulon.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    image = os.path.join(out, "disk.img")
    make_disk(image, "check", out)
    work = os.path.join(out, "judge")
    os.makedirs(work)
    manifest = files(image, FAT_START, FAT_SECTORS, True, work)[1]
    with open(image, "r+b") as f:
        f.seek(FREE_COUNT_AT)
        f.write((12).to_bytes(4, "little"))
    damaged = subprocess.run(["fsck.fat", "-n", files(image, FAT_START, FAT_SECTORS, True, work)[0]],
                             capture_output=True, text=True)
    kept = outside(image)
    damaged_bytes = open(image, "rb").read()
    checked = os.path.join(out, "after-check.img")

    setup = ("ln -s /app/sys/lib64 /lib64 && ln -s /app/sys/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu && "
             + CHECKER_WATCH + "export PATH=/tmp/bin:/app/sys/sbin:$PATH; ")
    script = setup + ("TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_DISKS=/dev/vda /app/tabulon-fb; "
                      "echo \"tabulon-fb: ended $?\"; sync")
    guest_out = os.path.join(out, "guest")
    code = subprocess.run([guest, "--preset", "vesa32", "--modules", "virtio_pci,virtio_blk",
                           "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image, "--cmd", script,
                           "--marker", "main window drawn", "--settle", "0", "--timeout", "380",
                           "--keys", KEYS.format(image=image, copy=checked),
                           "--expect", "tabulon-fb: ended 0", "--out", guest_out, program, data, settings]
                          + checker_files()).returncode
    ok = True

    def expect(cond, what):
        nonlocal ok
        print(("ok:   " if cond else "FAIL: ") + what)
        ok = ok and bool(cond)

    expect(re.search(r"summary wrong", damaged.stdout) and damaged.returncode != 0,
           "the host's checker finds the damage before the guest runs (%d)" % damaged.returncode)
    expect(code == 0, "the guest ran tabulon-fb to its end (%d), see %s/serial.log" % (code, guest_out))
    readings = {}
    for name in ("check-console", "repair-question", "repair-write", "repair-console"):
        png = os.path.join(guest_out, name + ".png")
        readings[name] = " ".join(screen_text(png).split()) if os.path.exists(png) else ""
        print("%s reads: %s" % (name, readings[name][:600]))
    console = readings["check-console"]
    expect(re.search(r"summary wrong", console, re.I), "the console shows the checker's report of the wrong count")
    expect(re.search(r"Leaving filesystem unchanged", console, re.I), "and that the read-only check left it unchanged")
    # tesseract reads the node's last digit as 1 or l, and its first slash now and then as {.
    expect(re.search(r"dev/vda[1l]: 6 files", console), "on the partition's own node, to its summary")
    # The answers are typed at fixed times; the questions are read off the later pictures, which
    # still show them above the answers however late the checker came to ask.
    repair = readings["repair-question"] + " " + readings["repair-write"] + " " + readings["repair-console"]
    expect(re.search(r"Don.t correct", repair, re.I), "the repair asks whether to correct the count")
    expect(os.path.exists(checked) and open(checked, "rb").read() == damaged_bytes,
           "the read-only check left the image as it was, byte for byte")
    expect(re.search(r"Leave filesystem unchanged", repair, re.I),
           "the repair asks whether to write the changes")
    # The checker shows the key it took: the answer stands once, after its question.
    answered = readings["repair-write"]
    expect(re.search(r"\b1 \W*Filesystem was changed", answered, re.I)
           and not re.search(r"\b1 1 \W*Filesystem was changed", answered, re.I),
           "the first answer is shown once")
    expect(re.search(r"dev/vda[1l]: 6 files", readings["repair-console"]),
           "the checker ran on the partition's own node and ended with its summary")
    after = subprocess.run(["fsck.fat", "-n", files(image, FAT_START, FAT_SECTORS, True, work)[0]],
                           capture_output=True, text=True)
    expect(after.returncode == 0, "the host's checker finds the FAT32 volume clean after the repair (%d)\n%s"
           % (after.returncode, after.stdout if after.returncode else ""))
    expect(files(image, FAT_START, FAT_SECTORS, True, work)[1] == manifest, "every file of it is as it was")
    expect(outside(image) == kept, "no byte outside its information sector changed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
