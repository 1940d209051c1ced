#!/usr/bin/env python3
"""A disk taken out of the machine while the engine writes to it. A guest of three virtio disks
(image files this script makes) queues a FAT32 shrink on each, vda's first, vdb's last; the host
takes vdc away through the QEMU monitor (device_del) while the commit holds its third write to it.
The commit must stop with a coded error naming vdc, without a crash or a hang, after vda's step and
before vdb's. Then the host plugs in another disk, which the kernel names vdc again: a second start
must not carry the progress record of the interrupted shrink out on it. Last the host gives the
first disk back, and a third start takes the interrupted shrink back on it. The writes to vdc that
returned before the held one must be in vdc's image when the host copies it at the hold: a write
the engine was told is done is on the device, not in the guest's cache. The host judges every
image: sfdisk's tables, fsck.fat, every file, and the disks nothing may touch byte for byte.

run_disk_unplug.py GUEST_RUN DISK_DOOR OUT_DIR
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_disk_door import make_disks, manifest, partitions  # noqa: E402
from disk_judge import Verdict, extract, guest_run_args, run_guest  # noqa: E402

# name -> (size in MiB, sfdisk layout); the spare has vdc's layout and files of its own.
DISKS = {
    "vda": (64, "label: dos\nlabel-id: 0x2d15c0a1\nstart=2048, size=98304, type=c\n"),
    "vdb": (64, "label: dos\nlabel-id: 0x2d15c0b2\nstart=2048, size=98304, type=c\n"),
    "vdc": (64, "label: dos\nlabel-id: 0x2d15c0c3\nstart=2048, size=98304, type=c\n"),
    "spare": (64, "label: dos\nlabel-id: 0x2d15c0d4\nstart=2048, size=98304, type=c\n"),
}
# One-sector clusters (mkfs.vfat's choice for 48 MiB) keep a FAT32 volume above 66594 sectors.
SHRUNK = 69632
STEPS = ["size:/dev/vda:2048:%d" % SHRUNK, "size:/dev/vdc:2048:%d" % SHRUNK, "size:/dev/vdb:2048:%d" % SHRUNK]
RECORDS = "/.foxrc/Kestrin/Tabulon.moves"


def whole(image):
    with open(image, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fnv(image, sector, count):
    """FNV-1a (64 bits) of count sectors from sector, as disk_door sums the guest's view of them."""
    h = 1469598103934665603
    with open(image, "rb") as f:
        f.seek(sector * 512)
        for c in f.read(count * 512):
            h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def between(text, first, last):
    """The serial text after the first line starting with first, up to the next starting with last."""
    lines = text.splitlines()
    a = next((i for i, l in enumerate(lines) if l.startswith(first)), None)
    if a is None:
        return []
    b = next((i for i, l in enumerate(lines) if i > a and l.startswith(last)), len(lines))
    return lines[a + 1:b]


def wait_for_vdc(say):
    return ("echo '%s'; i=0; while [ ! -e /sys/block/vdc ] && [ $i -lt 1500 ]; do sleep 0.1; i=$((i+1)); done; "
            "ls /sys/block | tr '\\n' ' '; echo; " % say)


def records(tag):
    return ("echo 'records %s:'; for f in %s/*.move; do [ -f \"$f\" ] && echo \"record ${f##*/}\"; done; "
            "echo 'end of records'; " % (tag, RECORDS))


def main():
    guest, door, out = guest_run_args(sys.argv)
    images = make_disks(out, DISKS)
    before = {name: partitions(image) for name, image in images.items()}
    files_before = {name: manifest(images[name], 2048, 98304, "c", out) for name in images}
    sums = {name: whole(image) for name, image in images.items()}
    vdc_before = os.path.join(out, "vdc.before")
    vdc_at_hold = os.path.join(out, "vdc.at-hold")
    shutil.copyfile(images["vdc"], vdc_before)

    script = ("TABULON_SCAN_DISKS=1 /app/disk_door list %s unplug:/dev/vdc:3 commit notices; "
              "echo \"disk_door: ended $?\"; " % " ".join(STEPS) + records("after the commit") +
              wait_for_vdc("plug in another disk now") +
              "TABULON_SCAN_DISKS=1 /app/disk_door notices list; echo \"second start: ended $?\"; " +
              records("after the second start") +
              "echo 'give the first disk back now'; i=0; "
              "while [ -e /sys/block/vdc ] && [ $i -lt 1500 ]; do sleep 0.1; i=$((i+1)); done; echo 'the spare is gone'; " +
              wait_for_vdc("waiting for the first disk") +
              "TABULON_SCAN_DISKS=1 /app/disk_door notices list; echo \"third start: ended $?\"; " +
              records("after the third start") + "sync")
    # Each disk carries a serial number as a disk of its own does, in a slot of its own so that the
    # kernel names them in this order; the spare and the first vdc given back come in as the
    # kernel's vdc, with its device number.
    drives = " ".join("-drive file=%s,if=none,id=d%d,format=raw -device virtio-blk-pci,drive=d%d,id=%s,addr=0x%x,"
                      "serial=TBLN-%s" % (images[name], n, n, "gone" if name == "vdc" else name, 4 + n, name.upper())
                      for n, name in enumerate(("vda", "vdb", "vdc"), 1))
    drives += " -drive file=%s,if=none,id=d4,format=raw" % images["spare"]
    def qmp(name, **arguments):
        return "qmp:%s:%s" % (name, json.dumps(arguments, separators=(",", ":")))
    keys = " ".join([
        "wait:unplug_/dev/vdc_now", "copy:%s:%s" % (images["vdc"], vdc_at_hold), qmp("device_del", id="gone"),
        "wait:plug_in_another_disk_now",
        qmp("device_add", driver="virtio-blk-pci", drive="d4", id="spare", addr="0x9", serial="TBLN-SPARE"),
        "wait:give_the_first_disk_back_now", qmp("device_del", id="spare"), "wait:the_spare_is_gone",
        qmp("blockdev-add", driver="raw", **{"node-name": "d5", "file": {"driver": "file", "filename": images["vdc"]}}),
        qmp("device_add", driver="virtio-blk-pci", drive="d5", id="back", addr="0xa", serial="TBLN-VDC")])
    code, text = run_guest(guest, out, [
        "--modules", "virtio_pci,virtio_blk,crc32c_generic", "--qemu-args", "-vga std " + drives,
        "--cmd", script, "--marker", "engine started", "--settle", "0", "--timeout", "360", "--keys", keys,
        "--key-delay", "0.5", "--expect", "third start: ended"], door)
    v = Verdict()
    v.expect(code == 0, "the guest ran its three starts to the end (%d)" % code)
    v.expect(re.search(r"^unplugged: /dev/vdc$", text, re.M), "vdc was taken away while a write to it was held")
    v.expect(re.search(r"^disk_door: ended 0$", text, re.M), "the first start ended by itself (no crash, no hang)")
    for step in STEPS:
        v.expect(re.search(r"^queued %s$" % re.escape(step), text, re.M), "%s queued" % step)
    m = re.search(r"^commit error=(\d+) message=(\d+) pending=(\d+) text=(.*)$", text, re.M)
    v.expect(m and m.group(1) != "0" and "/dev/vdc" in m.group(4),
             "the commit stopped with a coded error naming /dev/vdc: %s" % (m and m.group(0)))

    # The writes that returned before the held one, each in the image as the host had it then.
    held = [(int(a), int(b), int(h, 16)) for a, b, h in
            re.findall(r"^written before the hold: (\d+) (\d+) fnv=([0-9a-f]+)$", text, re.M)]
    v.expect(len(held) == 2 and os.path.exists(vdc_at_hold), "the two writes before the held one named: %s" % held)
    for sector, count, guest_sum in held:
        v.expect(guest_sum != 0 and fnv(vdc_at_hold, sector, count) == guest_sum,
                 "the write of %d sectors at %d was on vdc's image before the next write began" % (count, sector))
    v.expect(any(fnv(vdc_before, sector, count) != guest_sum for sector, count, guest_sum in held),
             "a write before the held one changed vdc's sectors (else the copy at the hold shows nothing)")

    # The judges on the host: vda's shrink was done, vdb's never began, the spare was never written.
    after = {name: partitions(image) for name, image in images.items()}
    print("tables before %s\ntables after  %s" % (before, after))
    size, kind = after["vda"].get(2048, (0, ""))
    v.expect(size == SHRUNK and kind == "c", "vda shrunk before vdc was taken: %s" % after["vda"])
    for name in ("vda", "vdc"):
        now = after[name].get(2048)
        if not now:
            v.expect(False, "%s has its partition" % name)
            continue
        part = extract(images[name], 2048, now[0], os.path.join(out, "judge.part"))
        r = subprocess.run(["fsck.fat", "-n", part], capture_output=True)
        os.unlink(part)
        v.expect(r.returncode == 0, "%s: fsck.fat clean (%d) %s" % (name, r.returncode, r.stdout.decode(errors="replace")[-300:]))
        v.expect(manifest(images[name], 2048, now[0], "c", out) == files_before[name], "%s: every file as it was" % name)
    v.expect(after["vdc"] == before["vdc"], "vdc: its table as it was, the shrink taken back: %s" % after["vdc"])
    v.expect(whole(images["vdb"]) == sums["vdb"], "vdb, whose step came after vdc's: every byte as it was")
    v.expect(whole(images["spare"]) == sums["spare"], "the other disk named vdc after it: every byte as it was")

    # The progress record of the shrink cut short stays for its own disk, and only its own.
    kept = between(text, "records after the commit:", "end of records")
    v.expect(len(kept) == 1, "the interrupted shrink left its record: %s" % kept)
    v.expect(between(text, "records after the second start:", "end of records") == kept,
             "the second start, with another disk as vdc, kept the record")
    v.expect(re.search(r"^second start: ended 0$", text, re.M), "the second start ended by itself")
    v.expect(re.search(r"^third start: ended 0$", text, re.M), "the third start ended by itself")
    v.expect(between(text, "records after the third start:", "end of records") == [],
             "the third start, with the first disk back, carried the record out")
    notices = [l for l in between(text, "waiting for the first disk", "third start:") if l.startswith("notice ")]
    v.expect(any("taken back" in n for n in notices), "the third start says it took the shrink back: %s" % notices)
    return 0 if v.ok else 1


if __name__ == "__main__":
    sys.exit(main())
