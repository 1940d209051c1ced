#!/usr/bin/env python3
"""Dismount in the volume-in-use question of tabulon-fb, in two guests at 32 bits per pixel with one
virtio disk (FAT32, ext2) whose ext2 partition the guest has mounted. The keys choose the ext2
partition and ask for its Resize, which must lock it; the question comes up and Dismount (Alt+D)
is chosen in it.

- Nothing holds the mount: the partition is unmounted, the lock goes through and the Resize dialog
  comes up in place of the question; its Cancel (Alt+C) closes it, Disk > Exit ends the program. The guest says
  afterwards that the partition is no longer mounted.
- A process stands in the mount: the kernel refuses the unmount, and the question comes up again
  (the same question, pixel for pixel inside its box); "Choose another disk" gives up. The partition
  is still mounted afterwards: nothing forced or detached it.

In both the image stays as it was, byte for byte.

run_tabulon_fb_dismount.py GUEST_RUN TABULON_FB DATA OUT_DIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png  # noqa: E402
from run_tabulon_fb_lock import box, sha  # noqa: E402
from run_tabulon_fb import make_disk  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402

# As in the lock test: Home, Down chooses the ext2 partition, the context menu's third entry is
# Resize, Enter passes the warning about Linux boot loaders. In the question Alt+D is Dismount and
# Alt+C "Choose another disk"; in the main window Alt+D opens the Disk menu and Alt+X exits.
# Each picture is taken once the screen has stopped changing on what the key before it brought up.
# Where the kernel refuses the unmount the same question stands again: its picture is the first
# steady one after the key (keys reach the program in their order).
CHOOSE = ("steady:start home down settled:chosen shift-f10 settled:menu down down down settled:context-menu "
          "ret settled:warning ret settled:lock ")
RUNS = {
    "free": (CHOOSE + "alt-d settled:after alt-c settled:closed alt-d settled:disk-menu alt-x", ""),
    "busy": (CHOOSE + "alt-d steady:after alt-c settled:closed alt-d settled:disk-menu alt-x",
             "(cd /mnt/held && exec sleep 600) & "),
}


def run(guest, program, data, out, name):
    keys, holder = RUNS[name]
    out = os.path.join(out, name)
    os.makedirs(out)
    settings = os.path.join(out, "tabulon.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    image = os.path.join(out, "disk.img")
    make_disk(image, "dismount-" + name, out)
    before = sha(image)
    script = ("mkdir -p /mnt/held; mount -t ext2 -o ro /dev/vda2 /mnt/held || echo 'mount''ing failed'; " + holder +
              "TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_SCAN_DISKS=1 /app/tabulon-fb; "
              "echo \"tabulon-fb: ended $?\"; "
              "if grep -q ' /mnt/held ' /proc/mounts; then echo 'held: still mounted'; else echo 'held: unmounted'; fi; "
              "kill %1 2>/dev/null; wait; umount /mnt/held 2>/dev/null; sync")
    guest_out = os.path.join(out, "guest")
    code = subprocess.run([guest, "--preset", "vesa32", "--modules", "virtio_pci,virtio_blk,crc32c_generic,ext4",
                           "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image, "--cmd", script,
                           "--marker", "main window drawn", "--settle", "0", "--keys", keys, "--timeout", "280",
                           "--expect", "tabulon-fb: ended 0", "--out", guest_out, program, data, settings]).returncode
    failed = False
    if code != 0:
        print("%s: the guest run failed (%d), see %s/serial.log" % (name, code, guest_out))
        return False
    serial = open(os.path.join(guest_out, "serial.log"), errors="replace").read()
    if "mounting failed" in serial:
        print("%s: the guest could not mount the ext2 partition" % name)
        return False
    if sha(image) != before:
        print("%s: the image changed" % name)
        failed = True
    want = "held: unmounted" if name == "free" else "held: still mounted"
    if want not in serial:
        print("%s: the guest did not say '%s'" % (name, want))
        failed = True
    shots = {}
    for shot in ("chosen", "lock", "after", "closed"):
        path = os.path.join(guest_out, shot + ".png")
        if not os.path.exists(path):
            print("%s: no screenshot %s" % (name, shot))
            return False
        shots[shot] = read_png(path)
    question = box(shots["chosen"], shots["lock"])
    if question is None:
        print("%s: no question came up when the partition was to be locked" % name)
        return False
    same = not differences("32", shots["after"], shots["lock"], question)
    if name == "free" and same:
        print("%s: after Dismount the question is still there" % name)
        failed = True
    if name == "free" and not differences("32", shots["after"], shots["chosen"]):
        print("%s: after Dismount no Resize dialog came up" % name)
        failed = True
    if name == "busy" and not same:
        print("%s: after a refused Dismount the question did not come again" % name)
        failed = True
    if differences("32", shots["closed"], shots["chosen"]):
        print("%s: the main window is not back as before" % name)
        failed = True
    return not failed


def main():
    guest, program, data, out = sys.argv[1:5]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    failed = False
    for name in RUNS:
        if not run(guest, program, data, out, name):
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
