#!/usr/bin/env python3
"""A USB stick: a disk on a USB storage device whose medium its driver flags removable. The guest
has one, with an ext2 partition, which it mounts. volume_guest asks: the discovery, which offers it
as a disk and says it is removable; a drive of the file layer over Windows paths whose volume is the
stick's device, and one on the directory its partition is mounted on, each a removable drive (9) by
its directory and in the drive list; and directories below a drive's root, which lie on the volume
of the nearest mounted file system on their way: deep in the stick's drive, or deep below the
guest's own root where the stick is mounted (made or not yet made), they are a removable drive's;
elsewhere below that root they are of the root's kind.

run_usb_stick.py GUEST_RUN VOLUME_GUEST OUT_DIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, blank_image, guest_run_args, run_guest  # noqa: E402

ENTRY_REMOVABLE_DRIVE = 9
STICK_BYTES = 32 << 20
PART_START = 1 << 20


def main():
    guest, probe, out = guest_run_args(sys.argv)
    stick = blank_image(os.path.join(out, "stick.img"), STICK_BYTES)
    subprocess.run(["sfdisk", "-q", stick], input=b"label: dos\nstart=2048, type=83\n", check=True)
    subprocess.run(["mkfs.ext2", "-q", "-F", "-E", "offset=%d" % PART_START, stick,
                    str((STICK_BYTES - PART_START) // 1024)], check=True)
    # QEMU's USB storage answers a fixed disk unless told otherwise; a real stick says removable.
    qemu = ("-vga std -device qemu-xhci,id=xhci -drive if=none,id=stick,format=raw,file=%s "
            "-device usb-storage,bus=xhci.0,drive=stick,removable=on" % stick)
    requests = ("devices drive U /tmp /dev/sda kind S /mnt/stick under S /mnt/stick a/b "
                "under C / mnt/stick/a/b under C / mnt/stick/not/made under C / mnt")
    script = ("i=0; while [ ! -e /dev/sda1 ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done; "
              "mkdir -p /mnt/stick; mount -t ext2 /dev/sda1 /mnt/stick && echo 'stick mounted' && "
              "mkdir -p /mnt/stick/a/b; /app/volume_guest %s; umount /mnt/stick" % requests)
    code, text = run_guest(guest, out, [
        "--modules", "xhci_pci,usb_storage,sd_mod,crc32c_generic,ext4", "--qemu-args", qemu,
        "--cmd", script, "--marker", "guest: starting", "--settle", "0", "--timeout", "180",
        "--expect", "volume_guest: ended 0"], probe)
    verdict = Verdict()
    expect = verdict.expect

    expect(code == 0, "the guest ran volume_guest to its end (%d)" % code)
    expect(re.search(r"^stick mounted$", text, re.M), "the stick's partition is mounted")
    m = re.search(r"^device sda kind=(\S+) size=(\d+) removable=(\d) skip=(.*)$", text, re.M)
    expect(m is not None and m.groups() == ("disk", str(STICK_BYTES // 512), "1", ""),
           "sda: a removable disk of %d sectors, offered (%s)" % (STICK_BYTES // 512, m and m.group(0)))
    m = re.search(r"^drive U: label=(\d+) units=(\d+) sector=(\d+) kind=(-?\d+) listed=(-?\d+)$", text, re.M)
    expect(m is not None and m.group(4) == m.group(5) == str(ENTRY_REMOVABLE_DRIVE),
           "U: a drive whose volume is the stick is a removable drive (%d) by its directory and in the "
           "drive list (%s)" % (ENTRY_REMOVABLE_DRIVE, m and m.group(0)))
    m = re.search(r"^kind S: kind=(-?\d+) listed=(-?\d+)$", text, re.M)
    expect(m is not None and m.group(1) == m.group(2) == str(ENTRY_REMOVABLE_DRIVE),
           "S: a drive on the stick's mounted partition is a removable drive (%d) (%s)"
           % (ENTRY_REMOVABLE_DRIVE, m and m.group(0)))
    under = {(m.group(1), m.group(2)): (int(m.group(3)), int(m.group(4))) for m in
             re.finditer(r"^under (\w): (\S+) kind=(-?\d+) root=(-?\d+) sector=\d+ rootsector=\d+$", text, re.M)}
    root_kind = under.get(("C", "mnt"), (None, None))[1]
    expect(root_kind is not None and root_kind != ENTRY_REMOVABLE_DRIVE,
           "C: on the guest's own root is no removable drive (%s)" % root_kind)
    for letter, path, kind in (("S", "a/b", ENTRY_REMOVABLE_DRIVE),
                               ("C", "mnt/stick/a/b", ENTRY_REMOVABLE_DRIVE),
                               ("C", "mnt/stick/not/made", ENTRY_REMOVABLE_DRIVE),
                               ("C", "mnt", root_kind)):
        row = under.get((letter, path))
        expect(row is not None and row[0] == kind,
               "%s:\\%s: kind %s, the kind of the volume it lies on (%s)" % (letter, path, kind, row))
    return 0 if verdict.ok else 1


if __name__ == "__main__":
    sys.exit(main())
