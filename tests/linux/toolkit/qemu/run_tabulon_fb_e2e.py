#!/usr/bin/env python3
"""tabulon-fb end to end, as a person with only a keyboard would work it: a guest at 16 and one at
32 bits per pixel boot, each with one virtio disk (FAT32, ext2, free space); the keys choose the FAT32 partition,
open its context menu (Shift+F10) and its Resize dialog, shrink it, choose the space freed after
it, create a partition there with the dialog's defaults (Insert, Enter) and commit from the
Operations menu, then leave by Disk > Exit. The host judges the image: the table shows
the FAT32 partition smaller and a new partition after it, fsck.fat -n, e2fsck -fn and ntfsresize
-i find them clean, and every file of the FAT32 and ext2 partitions is as it was (manifest).

run_tabulon_fb_e2e.py GUEST_RUN TABULON_FB DATA OUT_DIR
Screenshots of each step stay in OUT_DIR/16 and OUT_DIR/32.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import run_guests  # noqa: E402
from run_tabulon_fb import extract, make_disk  # noqa: E402

# Home chooses the list's first row (the FAT32 partition); Shift+F10 opens its context menu, whose
# third entry is Resize. In the Resize dialog Alt+S reaches a size field; the 24 typed there shrinks
# the partition. Down then chooses the space freed after it, Insert opens Create Partition, Enter
# takes its defaults; Operations > Commit is the menu's last entry. Disk > Exit (Alt+D, Alt+X) ends
# the program: the keys still reach the main window after the commit.
KEYS = ("sleep:1 shot:start home sleep:1 shot:chosen shift-f10 sleep:1 down down down sleep:1 shot:context-menu "
        "ret sleep:3 shot:resize alt-s ctrl-a 2 4 tab sleep:1 shot:resize-typed ret sleep:3 shot:resized "
        "down sleep:1 insert sleep:3 shot:create ret sleep:3 shot:created alt-o sleep:1 shot:operations "
        "up ret sleep:1 shot:commit sleep:20 shot:committed alt-d sleep:2 shot:disk-menu alt-x")


PRESETS = {"16": "vesa16", "32": "vesa32"}


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def table(image):
    """(start, size, type) of each partition, in table order."""
    rows = []
    for line in run("sfdisk", "-d", image).stdout.decode().splitlines():
        m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", line)
        if m:
            rows.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return rows


def files(image, start, count, kind, work):
    """Every file of a partition: relative path -> (size, sha256)."""
    part = extract(image, start, count, os.path.join(work, kind))
    tree = os.path.join(work, kind + "-files")
    shutil.rmtree(tree, ignore_errors=True)
    if kind == "fat":
        run("mcopy", "-s", "-n", "-m", "-i", part, "::/", tree)
    else:
        os.makedirs(tree)
        run("debugfs", "-R", "rdump / " + tree, part)
    out = {}
    for root, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(root, name)
            data = open(path, "rb").read()
            out[os.path.relpath(path, tree)] = (len(data), hashlib.sha256(data).hexdigest())
    shutil.rmtree(tree)
    return part, out


def check(cmd):
    r = subprocess.run(cmd, capture_output=True)
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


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
        make_disk(images[depth], "e2e-" + depth, out_root)
        work = os.path.join(out_root, "judge" + depth)
        os.makedirs(work)
        rows = table(images[depth])
        before[depth] = (rows, files(images[depth], rows[0][0], rows[0][1], "fat", work)[1],
                         files(images[depth], rows[1][0], rows[1][1], "ext", work)[1])

    def arguments(depth, out):
        cmd = ("TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_DISKS=/dev/vda /app/tabulon-fb; "
               "echo \"tabulon-fb: ended $?\"; sync")
        return ["--modules", "virtio_pci,virtio_blk", "--qemu-args",
                "-vga std -drive file=%s,if=virtio,format=raw" % images[depth], "--cmd", cmd,
                "--marker", "main window drawn", "--settle", "1", "--keys", KEYS, "--timeout", "290",
                "--expect", "tabulon-fb: ended 0", "--out", out, program, data, settings]
    failed = False
    for depth, (code, out) in run_guests(guest, PRESETS, out_root, arguments).items():
        if code != 0:
            print("depth %s: the guest run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
        if not judge(depth, images[depth], before[depth], os.path.join(out_root, "judge" + depth)):
            failed = True
    return 1 if failed else 0


def judge(depth, image, before, work):
    """True when the image shows the shrink and the create and every judge finds it clean."""
    rows, fat_before, ext_before = before
    after = table(image)
    print("depth %s: table before %s, after %s" % (depth, rows, after))
    if len(after) != 3:
        print("depth %s: expected three partitions after the commit" % depth)
        return False
    ok = True
    fat, new, ext = sorted(after, key=lambda r: r[0])
    if not (fat[0] == rows[0][0] and fat[1] < rows[0][1]):
        print("depth %s: the FAT32 partition was not shrunk in place: %s" % (depth, fat))
        ok = False
    if ext != rows[1]:
        print("depth %s: the ext2 partition moved: %s" % (depth, ext))
        ok = False
    if not (fat[0] + fat[1] <= new[0] and new[0] + new[1] <= ext[0]):
        print("depth %s: the new partition is not in the freed space: %s" % (depth, new))
        ok = False
    fat_part, fat_after = files(image, fat[0], fat[1], "fat", work)
    ext_part, ext_after = files(image, ext[0], ext[1], "ext", work)
    new_part = extract(image, new[0], new[1], os.path.join(work, "new"))
    new_check = ["ntfsresize", "-i", "-f", new_part] if new[2] == "7" else ["fsck", "-n", new_part]
    for cmd in (["fsck.fat", "-n", fat_part], ["e2fsck", "-fn", ext_part], new_check):
        rc, text = check(cmd)
        print("depth %s: %s: %d" % (depth, cmd[0], rc))
        if rc != 0:
            print(text)
            ok = False
    if fat_after != fat_before or ext_after != ext_before:
        print("depth %s: the files of the FAT32 or ext2 partition changed" % depth)
        ok = False
    return ok

if __name__ == "__main__":
    sys.exit(main())
