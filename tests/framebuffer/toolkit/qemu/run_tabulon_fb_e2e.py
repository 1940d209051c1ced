#!/usr/bin/env python3
"""tabulon-fb end to end, as a person with only a keyboard would work it: a guest at 16 and one at
32 bits per pixel boot, each with one virtio disk (FAT32, ext2, free space); the keys choose the FAT32 partition,
open its context menu (Shift+F10) and its Resize dialog, shrink it, choose the space freed after
it, create a partition there (Insert) with a file system chosen in the dialog's list by the keys
(FAT in the 16-bit guest, ext2 in the 32-bit one), and commit from the Operations menu, switching
the console away and back while it runs, then leave by Disk > Exit. The host judges the image: the table shows the FAT32 partition smaller and a new
partition after it holding the chosen file system, fsck.fat -n and e2fsck -fn find every partition
clean, and every file of the FAT32 and ext2 partitions is as it was (manifest).

run_tabulon_fb_e2e.py GUEST_RUN TABULON_FB DATA OUT_DIR
Screenshots of each step stay in OUT_DIR/16 and OUT_DIR/32.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import read_png, run_guests  # noqa: E402
from disk_judge import extract, files, table  # noqa: E402
from run_tabulon_fb import make_disk  # noqa: E402

# Home chooses the list's first row (the FAT32 partition); Shift+F10 opens its context menu, whose
# third entry is Resize. In the Resize dialog Alt+S reaches a size field; the 24 typed there shrinks
# the partition. Down then chooses the space freed after it, Insert opens Create Partition; Alt+F
# reaches its file-system list, where the arrow keys move from the proposed NTFS to a neighbour in
# the list (FAT above it, ext2 below it), and Enter accepts. Operations > Commit is the menu's last
# entry. While the commit runs the console is switched to the second one and back (Ctrl+Alt+F2,
# Ctrl+Alt+F1): the program draws nothing while away and its screen is back when it returns. A
# loaded host answers a switch late, so each of those two shots is taken again (for up to 30 s) until
# the status bar shows what is expected; came_back judges the last one taken.
# Disk > Exit (Alt+D, Alt+X) ends the program: the keys still reach the main window after the commit.
# The status bar's rows at the screen's bottom: the progress window does not cover them. The
# commit's end is said in the status line for a while, so came_back judges the bar's right end.
BAR_ROWS = 22
BAR_COLUMNS = 120
# The plain end of the Commit Pending Operations window's title bar, right of its text: one colour
# while the window is up, where the main window shows its menu bar and tool bar. The commit has begun
# once it is there, and is over once it has gone and the screen has stopped changing.
COMMIT_TITLE = "300,16,520,31"
# Each other picture is taken once the screen has stopped changing on what the key before it
# brought up (a text field's blinking caret is no change).
KEYS = ("steady:start home settled:chosen shift-f10 settled:menu down down down settled:context-menu "
        "ret settled:resize alt-s ctrl-a 2 4 tab settled:resize-typed ret settled:resized "
        "down settled:free insert settled:create alt-f {choose} settled:file-system ret "
        "settled:created alt-o settled:operations up ret shown:commit:operations:%s ctrl-alt-f2 "
        "changed:console-away:commit:%d:30 ctrl-alt-f1 restored:console-back:commit:%d:30 "
        "gone:committed:commit:%s alt-d settled:disk-menu alt-x") % (COMMIT_TITLE, BAR_ROWS, BAR_ROWS, COMMIT_TITLE)
# Per guest: the key that moves the list from NTFS, what blkid must then find on the new partition,
# the table types that file system may carry, and its judge.
CHOICES = {"16": ("up", "vfat", {"1", "4", "6", "b", "c", "e"}, ["fsck.fat", "-n"]),
           "32": ("down", "ext2", {"83"}, ["e2fsck", "-fn"])}


PRESETS = {"16": "vesa16", "32": "vesa32"}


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
        before[depth] = (rows, files(images[depth], rows[0][0], rows[0][1], True, work)[1],
                         files(images[depth], rows[1][0], rows[1][1], False, work)[1])

    def arguments(depth, out):
        cmd = ("TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_DISKS=/dev/vda /app/tabulon-fb; "
               "echo \"tabulon-fb: ended $?\"; sync")
        return ["--modules", "virtio_pci,virtio_blk", "--qemu-args",
                "-vga std -drive file=%s,if=virtio,format=raw" % images[depth], "--cmd", cmd,
                "--marker", "main window drawn", "--settle", "0", "--keys", KEYS.format(choose=CHOICES[depth][0]), "--timeout", "290",
                "--expect", "tabulon-fb: ended 0", "--out", out, program, data, settings]
    failed = False
    for depth, (code, out) in run_guests(guest, PRESETS, out_root, arguments).items():
        if code != 0:
            print("depth %s: the guest run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
        if not judge(depth, images[depth], before[depth], os.path.join(out_root, "judge" + depth)):
            failed = True
        if code == 0 and not came_back(depth, out):
            failed = True
    return 1 if failed else 0


def came_back(depth, out):
    """True when the screen left the program's picture while the other console was shown and
    showed it again after the switch back. The status bar's right end tells (its "My Computer"
    part): the progress window does not cover it and the commit does not change it, where the
    status line's text says the commit's end for a while."""
    def bar(name):
        return [row[-BAR_COLUMNS:] for row in read_png(os.path.join(out, name + ".png"))[-BAR_ROWS:]]
    before, away, back = bar("commit"), bar("console-away"), bar("console-back")
    if away == before:
        print("depth %s: the program's picture stayed while the other console was shown" % depth)
        return False
    if back != before:
        print("depth %s: the program's picture did not come back with its console" % depth)
        return False
    return True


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
    fat_part, fat_after = files(image, fat[0], fat[1], True, work)
    ext_part, ext_after = files(image, ext[0], ext[1], False, work)
    new_part = extract(image, new[0], new[1], os.path.join(work, "new"))
    _, kind, types, new_judge = CHOICES[depth]
    found = check(["blkid", "-p", "-o", "value", "-s", "TYPE", new_part])[1].strip()
    print("depth %s: the new partition: type %s, file system %r" % (depth, new[2], found))
    if found != kind or new[2] not in types:
        print("depth %s: expected the chosen %s on the new partition (types %s)" % (depth, kind, sorted(types)))
        ok = False
    for cmd in (["fsck.fat", "-n", fat_part], ["e2fsck", "-fn", ext_part], new_judge + [new_part]):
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
