#!/usr/bin/env python3
"""The machine's own disks, as a guest of three virtio disks sees them (image files this script
makes): the boot environment hands over the BIOS order (MBRCRCS on the kernel command line, the
BIOS disk table at 0x700 through qemu's loader), a partition of the first disk is active swap and
one of the second is mounted. disk_door scans the machine's disks through the engine's door, lists
them and their partitions, queues steps on the held partitions (refused, with the reason) and on
the others of the same disks and of the third disk (queued), and commits. The guest's
/proc/partitions after the commit shows the new layout without a restart (the held disk through
per-partition requests while the mount and the swap stay, the free one through a whole re-read). The host then judges the images:
sfdisk's tables, blkid, fsck.fat and e2fsck, every file of the file systems, and the held
partitions byte for byte.

run_disk_door.py GUEST_RUN DISK_DOOR OUT_DIR
"""
import hashlib
import os
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, extract, files, guest_lines, guest_run_args, run, run_guest, table  # noqa: E402

MIB = 1 << 20

# name -> (size in MiB, sfdisk layout). Starts and sizes in 512-byte sectors.
DISKS = {
    "vda": (32, "label: dos\nlabel-id: 0x1d15c0a1\n"
                "start=2048, size=8192, type=82\n"
                "start=10240, size=16384, type=83\n"),
    "vdb": (80, "label: dos\nlabel-id: 0x1d15c0b2\n"
                "start=2048, size=98304, type=c\n"
                "start=100352, size=32768, type=83\n"
                "start=133120, size=20480, type=83\n"),
    "vdc": (64, "label: dos\nlabel-id: 0x1d15c0c3\n"
                "start=2048, size=98304, type=c\n"),
}
# The BIOS order the boot environment hands over: vdb is 0x80, vdc 0x81, vda 0x82.
BIOS_ORDER = ["vdb", "vdc", "vda"]
# Steps in the order the driver queues them: (command, refused with this reason or None).
STEPS = [
    ("delete:/dev/vda:2048", "active swap"),
    ("type:/dev/vda:10240:8e", None),
    ("size:/dev/vdb:100352:16384", "mounted at /mnt/held"),
    ("delete:/dev/vdb:100352", "mounted at /mnt/held"),
    ("size:/dev/vdb:2048:49152", None),
    ("delete:/dev/vdb:133120", None),
    ("size:/dev/vdc:2048:49152", None),
]
HELD = {("vda", 2048): "active swap", ("vdb", 100352): "mounted at /mnt/held"}


def partitions(image):
    """start -> (size, type) of each partition."""
    return {start: (size, kind) for start, size, kind in table(image)}


def sha(image, start, count):
    with open(image, "rb") as f:
        f.seek(start * 512)
        return hashlib.sha256(f.read(count * 512)).hexdigest()


def tree_of(tag, work):
    tree = os.path.join(work, "tree-" + tag)
    os.makedirs(os.path.join(tree, "sub"), exist_ok=True)
    for n in range(5):
        with open(os.path.join(tree, "sub" if n % 2 else "", "file%d.bin" % n), "wb") as f:
            f.write(hashlib.sha256(("%s-%d" % (tag, n)).encode()).digest() * (500 * (n + 1)))
    return tree


def put(image, part, sector):
    run("dd", "if=" + part, "of=" + image, "bs=512", "seek=%d" % sector, "conv=notrunc,sparse", "status=none")
    os.unlink(part)


def make_disks(out, disks=DISKS):
    """An image per disk (name -> (MiB, sfdisk layout)), every partition with a file system and files
    named after the disk, the start and tag."""
    images = {}
    for name, (mib, layout) in disks.items():
        image = os.path.join(out, name + ".img")
        with open(image, "wb") as f:
            f.truncate(mib * MIB)
        run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", image, input=layout.encode())
        for start, size, kind in table(image):
            part = os.path.join(out, "%s-%d.part" % (name, start))
            with open(part, "wb") as f:
                f.truncate(size * 512)
            tree = tree_of("%s-%d" % (name, start), out)
            if kind == "c":
                run("mkfs.vfat", "-F", "32", "-n", "DATA", part)
                run("mcopy", "-s", "-i", part, os.path.join(tree, "file0.bin"), os.path.join(tree, "sub"), "::/")
            elif kind == "82":
                run("mkswap", "-L", "swap", part)
            else:
                run("mkfs.ext2", "-q", "-F", "-I", "128", "-O", "^resize_inode,^dir_index", "-d", tree, part)
            put(image, part, start)
        images[name] = image
    return images


def bios_handover(images, out):
    """The MBRCRCS values and the BIOS disk table file for the loader, in BIOS_ORDER."""
    values, records = [], b""
    for name in BIOS_ORDER:
        with open(images[name], "rb") as f:
            values.append("%08x" % zlib.adler32(f.read(512)))
        cylinders = DISKS[name][0] * MIB // 512 // (16 * 63)
        records += bytes([0, 15, 63 | ((cylinders - 1) >> 8 & 3) << 6, (cylinders - 1) & 0xFF]) + bytes(49)
    table_bytes = b"BIOS" + bytes([len(BIOS_ORDER)]) + bytes(4) + records
    table_bytes = table_bytes[:5] + struct.pack("<I", zlib.adler32(table_bytes)) + table_bytes[9:]
    path = os.path.join(out, "bios-table.bin")
    with open(path, "wb") as f:
        f.write(table_bytes)
    return "MBRCRCS=" + ",".join(values), path


def manifest(image, start, count, kind, work):
    """Every file of a FAT32 (type c) or ext2 partition: relative path -> (size, sha256)."""
    part, found = files(image, start, count, kind == "c", work)
    os.unlink(part)
    return found


def main():
    guest, door, out = guest_run_args(sys.argv)
    images = make_disks(out)
    before = {name: partitions(image) for name, image in images.items()}
    manifests = {(name, start): manifest(images[name], start, size, kind, out)
                 for name in images for start, (size, kind) in before[name].items() if kind in ("c", "83")}
    held_bytes = {key: sha(images[key[0]], key[1], before[key[0]][key[1]][0]) for key in HELD}
    crcs, bios_table = bios_handover(images, out)

    script = ("mkdir -p /mnt/held && mount -t ext2 -o ro /dev/vdb2 /mnt/held && swapon /dev/vda1 && echo held; "
              "TABULON_SCAN_DISKS=1 /app/disk_door list %s commit list; echo \"disk_door: ended $?\"; "
              "grep -q ' /mnt/held ' /proc/self/mountinfo && grep -q '^/dev/vda1 ' /proc/swaps && echo 'still held'; "
              "echo 'partitions after:'; cat /proc/partitions; echo 'end of partitions'; "
              "swapoff /dev/vda1; umount /mnt/held; sync" % " ".join(s for s, _ in STEPS))
    drives = " ".join("-drive file=%s,if=virtio,format=raw" % images[n] for n in sorted(images))
    code, text = run_guest(guest, out, [
        "--modules", "virtio_pci,virtio_blk,crc32c_generic,ext4",
        "--qemu-args", "-vga std -device loader,file=%s,addr=0x700,force-raw=on %s" % (bios_table, drives),
        "--append", crcs, "--cmd", script, "--marker", "held", "--settle", "0", "--timeout", "280",
        "--expect", "disk_door: ended 0", "--expect", "still held"], door)
    v = Verdict()
    v.expect(code == 0, "the guest ran the driver to its end (%d)" % code)

    # The listing before the steps: three disks, their sizes, a model, the BIOS numbers handed over.
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("engine started")), len(lines))
    listing = []
    for l in lines[start + 1:]:
        if not l.startswith(("disk ", "part ")):
            break
        listing.append(l)
    disks = {m.group(2): m for m in (re.match(r"disk (\d+) /dev/(\w+) sectors=(\d+) model=(.*) bios=(\S+)$", l)
                                     for l in listing) if m}
    v.expect(sorted(disks) == sorted(DISKS), "the scan lists vda, vdb and vdc: %s" % sorted(disks))
    for name, (mib, _) in DISKS.items():
        if name not in disks:
            continue
        m = disks[name]
        want = "0x%02x" % (0x80 + BIOS_ORDER.index(name))
        v.expect(int(m.group(3)) == mib * MIB // 512, "%s: %s sectors" % (name, m.group(3)))
        v.expect(m.group(4).strip() != "", "%s: model %r" % (name, m.group(4)))
        v.expect(m.group(5) == want, "%s: BIOS number %s (handed over %s)" % (name, m.group(5), want))
    numbers = sorted((int(m.group(1)), name) for name, m in disks.items())
    v.expect([n for _, n in numbers] == BIOS_ORDER, "the disks in BIOS order: %s" % numbers)
    for name, rows in before.items():
        for start, (size, kind) in rows.items():
            line = next((l for l in listing if l.startswith("part /dev/%s %d " % (name, start))), None)
            reason = HELD.get((name, start), "")
            v.expect(line is not None and line.endswith("in_use=" + reason),
                     "%s at %d listed, in use: %r (%s)" % (name, start, reason, line))

    for step, refused in STEPS:
        if refused:
            ok = re.search(r"^refused %s error=26 in_use=%s$" % (re.escape(step), re.escape(refused)), text, re.M)
            v.expect(ok, "%s refused: %s" % (step, refused))
        else:
            v.expect(re.search(r"^queued %s$" % re.escape(step), text, re.M), "%s queued" % step)
    m = re.search(r"^commit error=(\d+) message=(\d+) pending=(\d+) text=(.*)$", text, re.M)
    v.expect(m and m.group(1) == "0" and m.group(3) == "0", "the commit went through: %s" % (m and m.group(0)))

    # The judges on the host.
    after = {name: partitions(image) for name, image in images.items()}
    print("tables before %s\ntables after  %s" % (before, after))
    wanted_types = {("vda", 10240): "8e"}
    for name, rows in before.items():
        for start, (size, kind) in rows.items():
            key = (name, start)
            now = after[name].get(start)
            if key in HELD:
                v.expect(now == (size, kind), "%s at %d (held) keeps place, size and type" % key)
                v.expect(sha(images[name], start, size) == held_bytes[key], "%s at %d (held): every byte as it was" % key)
            elif key == ("vdb", 133120):
                v.expect(now is None, "vdb at 133120 deleted")
            elif kind == "c":
                v.expect(now is not None and now[0] < size and now[1] == kind, "%s at %d shrunk: %s" % (name, start, now))
            else:
                v.expect(now == (size, wanted_types.get(key, kind)), "%s at %d: %s" % (name, start, now))
            if now is None or key in HELD and kind == "82":
                continue
            part = extract(images[name], start, now[0], os.path.join(out, "judge.part"))
            found = run("blkid", "-p", "-o", "value", "-s", "TYPE", part).stdout.decode().strip()
            judge = ["fsck.fat", "-n"] if kind == "c" else ["e2fsck", "-fn"]
            r = subprocess.run(judge + [part], capture_output=True)
            v.expect(found == ("vfat" if kind == "c" else "ext2"), "%s at %d: blkid finds %s" % (name, start, found))
            v.expect(r.returncode == 0, "%s at %d: %s clean (%d) %s" % (name, start, judge[0], r.returncode,
                                                                        r.stdout.decode(errors="replace")[-300:] if r.returncode else ""))
            os.unlink(part)
            v.expect(manifest(images[name], start, now[0], kind, out) == manifests[key], "%s at %d: every file as it was" % key)

    # The kernel's table in the guest after the commit is the images' (sizes in KiB).
    kernel = {}
    for l in guest_lines(text, "partitions after:", "end of partitions"):
        f = l.split()
        if len(f) == 4 and f[3][:3] in DISKS and f[3][3:].isdigit():
            kernel.setdefault(f[3][:3], {})[int(f[3][3:])] = int(f[2])
    for name, image in images.items():
        wanted = {}
        for line in run("sfdisk", "-d", image).stdout.decode().splitlines():
            m = re.match(r"\S+?(\d+) : start=\s*\d+, size=\s*(\d+)", line)
            if m:
                wanted[int(m.group(1))] = int(m.group(2)) // 2
        v.expect(kernel.get(name) == wanted, "%s: the guest's kernel shows %s, the image %s" % (name, kernel.get(name), wanted))
    return 0 if v.ok else 1


if __name__ == "__main__":
    sys.exit(main())
