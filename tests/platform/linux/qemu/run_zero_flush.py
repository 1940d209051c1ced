#!/usr/bin/env python3
"""A range of a block device cleared by the device itself is on the medium when the clearing is
done. The host fills a virtio disk (an image file with the device's write cache on, QEMU's
writeback) with a pattern; in the guest zero_guest clears 4 MiB of it as a commit does, through
the device's own clearing alone, and reads the kernel's counts of the device's finished write and
flush requests before and after the call. The clearing must have reached the device (a write
request) and its cache must have been flushed within the call (a flush request), the only flush
the guest sent that device: QEMU's own count for the drive, asked by the host while the guest
waits, is that one. The host judges the image: the range holds zeros, every other byte its
pattern.

run_zero_flush.py GUEST_RUN ZERO_GUEST OUT_DIR
"""
import ast
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, guest_run_args, serial_text  # noqa: E402

MIB = 1 << 20
DISK = 16 * MIB
OFFSET, BYTES = 3 * MIB + 4096, 4 * MIB  # not aligned to the MiB: the device takes sectors


def pattern(size):
    # A byte that is never 0 and differs from sector to sector, so a range cleared in the wrong
    # place shows.
    return b"".join(bytes([sector % 251 + 1]) * 512 for sector in range(size // 512))


def main():
    guest, probe, out = guest_run_args(sys.argv)
    image = os.path.join(out, "vda.img")
    filled = pattern(DISK)
    with open(image, "wb") as f:
        f.write(filled)
    # The guest waits after its answers, so the host asks QEMU for the drive's counts while the
    # guest still holds them as they were; then the harness ends the guest. The words it waits for
    # are made by the guest's shell: the command line the guest prints first does not hold them.
    script = "/app/zero_guest /dev/vda %d %d; echo \"guest waits $((6*7))\"; sleep 600" % (OFFSET, BYTES)
    args = [guest, "--modules", "virtio_pci,virtio_blk",
            "--qemu-args", "-vga std -drive file=%s,if=none,id=scratch,format=raw,cache=writeback "
            "-device virtio-blk-pci,drive=scratch" % image,
            "--cmd", script, "--marker", "guest: starting", "--settle", "0", "--timeout", "180",
            "--keys", "wait:guest_waits_42 qmp:query-blockstats", "--end-marker", "",
            "--expect", "zero_guest: ended 0", "--out", os.path.join(out, "guest"), probe]
    run = subprocess.run(args, capture_output=True, text=True)
    sys.stdout.write(run.stdout + run.stderr)
    text = serial_text(os.path.join(out, "guest"))
    verdict = Verdict()
    expect = verdict.expect

    expect(run.returncode == 0, "the guest ran zero_guest to its end (%d)" % run.returncode)
    m = re.search(r"^cache vda (.*)$", text, re.M)
    expect(m is not None and m.group(1) == "write back",
           "the device keeps writes in a cache until flushed (%s)" % (m and m.group(1)))
    m = re.search(r"^zeroed ok=(\d) writes=(\d+)->(\d+) flushes=(\d+)->(\d+)$", text, re.M)
    expect(m is not None, "the clearing was counted")
    guest_flushes = None
    if m:
        writes = int(m.group(3)) - int(m.group(2))
        flushes = int(m.group(5)) - int(m.group(4))
        guest_flushes = int(m.group(5))
        expect(m.group(1) == "1", "the call says the range is cleared")
        expect(writes >= 1, "the clearing reached the device as its own request (%d write requests)" % writes)
        expect(flushes >= 1, "the device's cache was flushed before the call returned (%d flush requests)" % flushes)
    expect(re.search(r"^read back zeros=1$", text, re.M), "the guest reads zeros back from the device")
    m = re.search(r"qmp query-blockstats (\[.*\])$", run.stdout, re.M)
    expect(m is not None, "QEMU gave the drive's counts")
    if m:
        stats = {d.get("device") or d.get("qdev"): d["stats"] for d in ast.literal_eval(m.group(1))}
        host_flushes = stats.get("scratch", {}).get("flush_operations")
        expect(host_flushes is not None and host_flushes == guest_flushes,
               "QEMU's drive got the flushes the guest counted (%s, guest %s)" % (host_flushes, guest_flushes))
    with open(image, "rb") as f:
        now = f.read()
    expect(len(now) == DISK, "the image keeps its size")
    expect(now[OFFSET:OFFSET + BYTES] == bytes(BYTES), "the image holds zeros in the range")
    expect(now[:OFFSET] == filled[:OFFSET] and now[OFFSET + BYTES:] == filled[OFFSET + BYTES:],
           "and its pattern everywhere else")
    return 0 if verdict.ok else 1


if __name__ == "__main__":
    sys.exit(main())
