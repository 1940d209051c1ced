#!/usr/bin/env python3
"""A CD drive without a disc in it. The guest has two IDE CD drives: one empty, one holding a
medium (a file of zeros, which no file system of ours reads). volume_guest asks, on each:
the discovery, which lists both and offers neither as a disk; the volume calls of the text-API
layer, where the empty drive answers ERROR_NOT_READY and the full one reads a medium that holds
no volume it knows; a drive of the file layer over Windows paths whose volume is that device,
whose label the empty drive answers with the file layer's "device not ready" (11), the full one
with a read failure (1), each emptying the label asked for, whose sector size stays 512, and which
is a CD-ROM drive (12) by its directory and in the drive list, as is a drive on the mounted file
system of a third drive's disc, where a drive on the guest's /tmp is a RAM disk (14), and as is a
directory on that disc below the root of a drive on the guest's own root, which also answers the
disc's sector size (2048) where that root answers 512; and
the file layer the Linux programs use, opening the device: "device not ready" for the empty
drive, a file for the full one.

run_empty_drive.py GUEST_RUN VOLUME_GUEST OUT_DIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, blank_image, guest_run_args, run_guest  # noqa: E402

ERROR_NOT_READY, ERROR_UNRECOGNIZED_VOLUME = 21, 1005
FILE_READ_ERROR, FILE_NOT_READY = 1, 11
ENTRY_CDROM_DRIVE, ENTRY_RAM_DISK = 12, 14
MEDIUM_BYTES = 1 << 20


def main():
    guest, probe, out = guest_run_args(sys.argv)
    disc = blank_image(os.path.join(out, "disc.iso"), MEDIUM_BYTES)
    # The kernel names the CD drives in the order the IDE buses are probed: the empty one on the
    # first is sr0, the full one on the second sr1; the discovery's sizes tell them apart anyway.
    # A third drive's disc holds an ext2 file system (blocks no smaller than the drive's 2048-byte
    # sectors), which the guest mounts: a drive on that directory is a CD-ROM drive by the device
    # its file system lies on, where one on the guest's /tmp is not.
    ext2 = blank_image(os.path.join(out, "ext2.iso"), 4 << 20)
    subprocess.run(["mkfs.ext2", "-q", "-F", "-b", "4096", ext2], check=True)
    subprocess.run(["debugfs", "-w", "-R", "mkdir x", ext2], check=True, capture_output=True)
    qemu = ("-vga std -drive if=none,id=empty,media=cdrom -device ide-cd,drive=empty,bus=ide.0 "
            "-drive if=none,id=full,media=cdrom,format=raw,file=%s -device ide-cd,drive=full,bus=ide.1 "
            "-drive if=none,id=ext2,media=cdrom,format=raw,file=%s -device ide-cd,drive=ext2,bus=ide.1,unit=1"
            % (disc, ext2))
    requests = ("devices medium /dev/sr0 medium /dev/sr1 drive D /tmp /dev/sr0 drive E /tmp /dev/sr1 "
                "kind F /mnt/disc kind T /tmp under C / mnt/disc/x")
    script = ("i=0; while { [ ! -e /dev/sr0 ] || [ ! -e /dev/sr1 ] || [ ! -e /dev/sr2 ]; } && [ $i -lt 100 ]; "
              "do sleep 0.1; i=$((i+1)); done; mkdir -p /mnt/disc; "
              "for d in /dev/sr*; do mount -t ext2 -o ro $d /mnt/disc 2>/dev/null && echo \"disc on $d\" && break; "
              "done; /app/volume_guest %s; umount /mnt/disc" % requests)
    code, text = run_guest(guest, out, [
        "--modules", "ata_piix,sr_mod,crc32c_generic,ext4", "--qemu-args", qemu, "--cmd", script,
        "--marker", "guest: starting", "--settle", "0", "--timeout", "180",
        "--expect", "volume_guest: ended 0"], probe)
    verdict = Verdict()
    expect = verdict.expect

    expect(code == 0, "the guest ran volume_guest to its end (%d)" % code)
    devices = {m.group(1): m.groups()[1:] for m in
               re.finditer(r"^device (\S+) kind=(\S+) size=(\d+) removable=(\d) skip=(.*)$", text, re.M)}
    # An empty drive is no drive of size 0: the CD driver gives it a size of its own (2097151
    # sectors on Linux 6.1), so its kind alone keeps it from being offered.
    for name, size in (("sr0", None), ("sr1", MEDIUM_BYTES // 512)):
        row = devices.get(name)
        expect(row is not None, "%s: the discovery lists it" % name)
        if row:
            kind, found, removable, skip = row
            expect(kind == "optical" and removable == "1",
                   "%s: a removable optical drive (%s, %s)" % (name, kind, removable))
            if size is None:
                print("note: %s without a disc: %s sectors of 512 bytes in sysfs" % (name, found))
            else:
                expect(int(found) == size, "%s: %d sectors of 512 bytes (%s)" % (name, size, found))
            expect(skip == "an optical drive", "%s: not offered as a disk, for its kind (%s)" % (name, skip))
    rows = (("/dev/sr0", "D", ERROR_NOT_READY, FILE_NOT_READY, FILE_NOT_READY),
            ("/dev/sr1", "E", ERROR_UNRECOGNIZED_VOLUME, FILE_READ_ERROR, 0))
    for node, letter, volume_error, label_code, open_code in rows:
        m = re.search(r"^medium %s volume=(\d+) free=(\d+)$" % node, text, re.M)
        expect(m is not None and int(m.group(1)) == volume_error and int(m.group(2)) == volume_error,
               "%s: the volume calls answer %d (%s)" % (node, volume_error, m and m.group(0)))
        m = re.search(r"^drive %s: label=(\d+) units=(\d+) sector=(\d+) kind=(-?\d+) listed=(-?\d+)$" % letter,
                      text, re.M)
        expect(m is not None, "%s: the drive of that medium answered" % letter)
        if m:
            expect(int(m.group(1)) == label_code, "%s: its label: code %d (%s)" % (letter, label_code, m.group(1)))
            expect(m.group(2) == "0", "%s: the label given back is empty (%s units)" % (letter, m.group(2)))
            expect(m.group(3) == "512", "%s: its sector size is 512 (%s)" % (letter, m.group(3)))
            # Its volume is the CD drive's, disc or none: a CD-ROM drive, though its directory
            # lies on the guest's own file system.
            expect(m.group(4) == m.group(5) == str(ENTRY_CDROM_DRIVE),
                   "%s: a CD-ROM drive (%d) by its directory and in the drive list (%s, %s)"
                   % (letter, ENTRY_CDROM_DRIVE, m.group(4), m.group(5)))
        m = re.search(r"^open %s error=(\d+)$" % node, text, re.M)
        expect(m is not None and int(m.group(1)) == open_code,
               "%s: opened by the Linux file layer: code %d (%s)" % (node, open_code, m and m.group(1)))
    expect(re.search(r"^disc on /dev/sr\d$", text, re.M), "the ext2 disc is mounted from its CD drive")
    for letter, kind in (("F", ENTRY_CDROM_DRIVE), ("T", ENTRY_RAM_DISK)):
        m = re.search(r"^kind %s: kind=(-?\d+) listed=(-?\d+)$" % letter, text, re.M)
        expect(m is not None and m.group(1) == m.group(2) == str(kind),
               "%s: kind %d by its directory and in the drive list (%s)" % (letter, kind, m and m.group(0)))
    m = re.search(r"^under C: mnt/disc/x kind=(-?\d+) root=(-?\d+) sector=(\d+) rootsector=(\d+)$", text, re.M)
    expect(m is not None and m.groups() == (str(ENTRY_CDROM_DRIVE), str(ENTRY_RAM_DISK), "2048", "512"),
           "C:\\mnt\\disc\\x: a CD-ROM drive's directory of 2048-byte sectors, below a RAM disk's root of 512 "
           "(%s)" % (m and m.group(0)))
    return 0 if verdict.ok else 1


if __name__ == "__main__":
    sys.exit(main())
