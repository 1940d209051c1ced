#!/usr/bin/env python3
"""Two programs on one block device, each a process of its own in a guest of one virtio disk (an
image file this script makes): the first names /dev/vda, lists it and, holding it open, lets the
second start on the same device. The second finds the device opened exclusively by the first: it
lists the partition in use by another program, its step on it is refused, and it writes nothing.
The first's step is then committed; a third start after both have ended has the device to itself.
The host judges the image with sfdisk: the first's change, and no other.

run_disk_lock.py GUEST_RUN DISK_DOOR OUT_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, guest_lines, guest_run_args, run, run_guest, table  # noqa: E402

MIB = 1 << 20
LAYOUT = "label: dos\nlabel-id: 0x1d15c0d4\nstart=2048, size=16384, type=83\n"


def main():
    guest, door, out = guest_run_args(sys.argv)
    image = os.path.join(out, "vda.img")
    with open(image, "wb") as f:
        f.truncate(32 * MIB)
    run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", image, input=LAYOUT.encode())

    script = ("mkdir -p /tmp; echo start; "
              "TABULON_DISKS=/dev/vda /app/disk_door list touch:/tmp/first-open wait:/tmp/second-done "
              "type:/dev/vda:2048:8e commit >/tmp/first.log 2>&1 & "
              "while [ ! -e /tmp/first-open ]; do sleep 0.1; done; "
              "echo 'second program:'; "
              "TABULON_DISKS=/dev/vda /app/disk_door list type:/dev/vda:2048:c commit; echo \"second: ended $?\"; "
              "touch /tmp/second-done; wait; "
              "echo 'first program:'; cat /tmp/first.log; echo 'end of first'; "
              "echo 'third program:'; TABULON_DISKS=/dev/vda /app/disk_door list; echo 'third: ended'; sync")
    code, text = run_guest(guest, out, [
        "--modules", "virtio_pci,virtio_blk",
        "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image,
        "--cmd", script, "--marker", "start", "--settle", "0", "--timeout", "200",
        "--expect", "second: ended 0", "--expect", "third: ended"], door)
    v = Verdict()
    v.expect(code == 0, "the guest ran the programs to their end (%d)" % code)

    second = guest_lines(text, "second program:", "second: ended")
    held = [l for l in second if l.startswith("part /dev/vda 2048 ")]
    v.expect(held and held[0].endswith("in_use=/dev/vda: in use by another program"),
             "the second lists the partition in use by another program: %s" % held)
    refused = [l for l in second if l.startswith("refused type:/dev/vda:2048:c")]
    v.expect(refused and re.search(r"error=26 in_use=/dev/vda: in use by another program$", refused[0]),
             "the second's step is refused as one on a disk in use: %s" % second)

    first = guest_lines(text, "first program:", "end of first")
    v.expect("queued type:/dev/vda:2048:8e" in first, "the first queued its step: %s" % first)
    v.expect(any(l.startswith("commit error=0 ") for l in first), "the first committed its step: %s" % first)
    v.expect(any(l.startswith("part /dev/vda 2048 ") and l.endswith("in_use=") for l in first),
             "the first had the device to itself: %s" % first)

    third = guest_lines(text, "third program:", "third: ended")
    v.expect(any(l.startswith("part /dev/vda 2048 16384 8e in_use=") and l.endswith("in_use=") for l in third),
             "a start after both ended has the device to itself: %s" % third)

    rows = table(image)
    v.expect(rows == [(2048, 16384, "8e")], "the image holds the first's change and no other: %s" % rows)
    return 0 if v.ok else 1


if __name__ == "__main__":
    sys.exit(main())
