#!/usr/bin/env python3
"""tabulon-fb meets a partition the running system holds: a guest at 32 bits per pixel with one
virtio disk (FAT32, ext2) mounts the ext2 partition and keeps two processes on it (one standing in
the mount, one with a file open), then starts tabulon-fb on the machine's disks (the scan, no names
given). The keys choose the ext2 partition and ask for its Resize, which must lock it: the
volume-in-use question comes up on the framebuffer with its whole text and each button's
explanation; after Retry the question is still up while the partition stays mounted; "Choose
another disk" gives up,
and no Resize dialog follows. Disk > Exit ends the program. The host judges: the question's
picture (against the reviewed golden, inside the box it covers), the same question after Retry,
the screen given back as it was before the question, and the image unchanged, byte for byte.

run_tabulon_fb_lock.py GUEST_RUN TABULON_FB DATA GOLDEN_DIR OUT_DIR
With TABULON_UPDATE_GOLDENS=1 the question's picture of a passing run becomes the golden one (look
at it before committing).
"""
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png  # noqa: E402
from run_tabulon_fb import make_disk  # noqa: E402

# Home chooses the list's first row (the FAT32 partition), Down the ext2 one; Shift+F10 opens its
# context menu, whose third entry is Resize; Enter passes the warning about Linux boot loaders.
# The question's buttons answer to Alt+R (Retry) and Alt+C (Choose another disk).
# Each picture is taken once the screen has stopped changing on what the key before it brought up.
# After Retry the same question stands: its picture is the first steady one after the key (keys
# reach the program in their order, so the next key answers the question that came back).
KEYS = ("steady:start home down settled:chosen shift-f10 settled:menu down down down settled:context-menu "
        "ret settled:warning ret settled:lock alt-r steady:retry alt-c settled:given-up alt-d settled:disk-menu alt-x")


def box(a, b):
    """The rectangle (x0, y0, x1, y1) of the pixels that differ between two pictures; None when none do."""
    xs, ys = [], []
    for y, (ra, rb) in enumerate(zip(a, b)):
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if pa != pb:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def run_held(guest, program, data, out, tag, keys, extra=()):
    """The guest of the held-partition tests: its ext2 partition mounted and held by two processes
    while tabulon-fb runs on the machine's disks with the keys given. True when the run, the mount
    and the image (unchanged, byte for byte) are all as they must be; the guest's files are in
    OUT/guest."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    settings = os.path.join(out, "tabulon.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    image = os.path.join(out, "disk.img")
    make_disk(image, tag, out)
    before = sha(image)
    script = ("mkdir -p /mnt/held; mount -t ext2 -o ro /dev/vda2 /mnt/held || echo 'mount''ing failed'; "
              "(cd /mnt/held && exec sleep 600) & sleep 601 < /mnt/held/file0.bin & "
              "TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_SCAN_DISKS=1 /app/tabulon-fb; "
              "echo \"tabulon-fb: ended $?\"; kill %1 %2; wait; umount /mnt/held; sync")
    guest_out = os.path.join(out, "guest")
    code = subprocess.run([guest, "--preset", "vesa32", "--modules", "virtio_pci,virtio_blk,crc32c_generic,ext4"]
                          + list(extra)
                          + ["--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image, "--cmd", script,
                             "--marker", "main window drawn", "--settle", "0", "--keys", keys,
                             "--timeout", "280", "--expect", "tabulon-fb: ended 0", "--out", guest_out, program, data,
                             settings]).returncode
    good = code == 0
    if not good:
        print("the guest run failed (%d), see %s/serial.log" % (code, guest_out))
    serial = open(os.path.join(guest_out, "serial.log"), errors="replace").read()
    if "mounting failed" in serial:
        print("the guest could not mount the ext2 partition")
        good = False
    if sha(image) != before:
        print("the image changed")
        good = False
    return good


def main():
    guest, program, data, golden_dir, out = sys.argv[1:6]
    update = os.environ.get("TABULON_UPDATE_GOLDENS") == "1"
    failed = not run_held(guest, program, data, out, "lock", KEYS)
    guest_out = os.path.join(out, "guest")
    shots = {}
    for name in ("chosen", "lock", "retry", "given-up"):
        path = os.path.join(guest_out, name + ".png")
        if not os.path.exists(path):
            print("no screenshot %s" % name)
            return 1
        shots[name] = read_png(path)
    question = box(shots["chosen"], shots["lock"])
    print("the question covers %s" % (question,))
    if question is None:
        print("no question came up when the partition was to be locked")
        return 1
    w, h = len(shots["lock"][0]), len(shots["lock"])
    if not (question[2] - question[0] < w * 0.9 and question[3] - question[1] < h * 0.9):
        print("what came up is not a dialog over the main window: %s" % (question,))
        failed = True
    if differences("32", shots["retry"], shots["lock"], question):
        print("after Retry the question is not the same one")
        failed = True
    if differences("32", shots["given-up"], shots["chosen"]):
        print("after Choose another disk the screen is not the main window as before (a Resize dialog, or the question stayed)")
        failed = True
    path = os.path.join(guest_out, "lock.png")
    golden = os.path.join(golden_dir, "tabulon-fb-32-lock.png")
    if update:
        shutil.copyfile(path, golden)
    elif not os.path.exists(golden):
        print("no golden picture %s" % golden)
        failed = True
    else:
        bad = differences("32", shots["lock"], read_png(golden), question)
        if bad:
            print("lock: %d pixels differ from %s inside %s, first %s" % (len(bad), golden, question, bad[0]))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
