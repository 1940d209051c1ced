#!/usr/bin/env python3
"""The volume of a mounted file system and the checker's partition node, on a guest's own virtio
disk (an image file this script makes): first the ext2 checker (the host's e2fsck with its
libraries, brought into the guest) runs its read-only check with the console's words on the node
of the first partition, found by its place on the disk; then two partitions are mounted read-only
(ext2 and ext3, labelled) and a tmpfs; volume_guest reads the volume each root directory was
mounted from, as GetVolumeInformation does, asks for the kernel's node of partitions by their
place, and writes through the third partition's node to see what the disk's cache shows before
and after it is let go. The host judges the labels, kinds and serials by blkid on the partitions
it made.

run_volume_guest.py GUEST_RUN VOLUME_GUEST OUT_DIR
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, blank_image, guest_run_args, run, run_guest  # noqa: E402

MIB = 1 << 20
LAYOUT = ("label: dos\nlabel-id: 0x1d15c0d4\n"
          "start=2048, size=40960, type=83\n"
          "start=43008, size=40960, type=83\n"
          "start=83968, size=20480, type=83\n")
# start sector -> (mke2fs kind, label); the third partition holds no file system.
VOLUMES = {2048: ("ext2", "guest-ext2"), 43008: ("ext3", "guest-ext3")}


def blkid(part, tag):
    return subprocess.run(["blkid", "-p", "-o", "value", "-s", tag, part], capture_output=True,
                          text=True).stdout.strip()


def main():
    guest, probe, out = guest_run_args(sys.argv)
    image = blank_image(os.path.join(out, "vda.img"), 64 * MIB)
    run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", image, input=LAYOUT.encode())
    judged = {}
    for start, (kind, label) in VOLUMES.items():
        part = os.path.join(out, "part-%d.img" % start)
        with open(part, "wb") as f:
            f.truncate(40960 * 512)
        run("mke2fs", "-q", "-F", "-t", kind, "-L", label, part)
        judged[start] = (kind, blkid(part, "LABEL"), blkid(part, "UUID").replace("-", "")[:8])
        run("dd", "if=" + part, "of=" + image, "bs=512", "seek=%d" % start, "conv=notrunc,sparse", "status=none")
        os.unlink(part)

    # The checker and the libraries it loads, where the guest's loader looks for them.
    data = []
    for line in subprocess.run(["ldd", "/sbin/e2fsck"], capture_output=True, text=True, check=True).stdout.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            data.append("%s:sys%s" % (m.group(1), m.group(1)))
    data.append("/sbin/e2fsck:sys/sbin/e2fsck")
    setup = ("ln -s /app/sys/lib64 /lib64 && ln -s /app/sys/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu && "
             "export PATH=/app/sys/sbin:$PATH && /app/volume_guest check /dev/vda 1048576 20971520; ")
    requests = ("mounted /mnt/a mounted /mnt/b mounted /mnt/t "
                "node /dev/vda 1048576 20971520 node /dev/vda 1048576 20971008 node /dev/vda 22020096 20971520 "
                "node /dev/vda 42991616 10485760 node /app/volume_guest 0 512 "
                "cache /dev/vda /dev/vda3 42991616")
    script = setup + ("mkdir -p /mnt/a /mnt/b /mnt/t && mount -t ext2 -o ro /dev/vda1 /mnt/a && "
              "mount -t ext3 -o ro /dev/vda2 /mnt/b && mount -t tmpfs none /mnt/t && echo mounted; "
              "/app/volume_guest %s; umount /mnt/a; umount /mnt/b; umount /mnt/t; sync" % requests)
    code, text = run_guest(guest, out, [
        "--modules", "virtio_pci,virtio_blk,crc32c_generic,ext4",
        "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image,
        "--cmd", script, "--marker", "mounted", "--settle", "0", "--timeout", "240",
        "--expect", "volume_guest: ended 0"], probe, *data)
    verdict = Verdict()
    expect = verdict.expect

    expect(code == 0, "the guest ran volume_guest to its end (%d)" % code)
    expect(text.count("volume_guest: ended 0") == 2, "both runs answered every request")
    m = re.search(r"^check (\S+) exit=(\d+) command=(.*)$", text, re.M)
    expect(m is not None, "the checker ran")
    if m:
        expect(m.group(1) == "/dev/vda1", "on the partition's own node (%s)" % m.group(1))
        expect(m.group(3) == "e2fsck -n -f -- /dev/vda1", "with the console's words: %s" % m.group(3))
        expect(m.group(2) == "0", "and found the file system clean (exit %s)" % m.group(2))
        expect(re.search(r"^\| guest-ext2: \d+/\d+ files", text, re.M),
               "its summary names the partition's file system")
    for point, start, node in (("/mnt/a", 2048, "/dev/vda1"), ("/mnt/b", 43008, "/dev/vda2")):
        kind, label, serial = judged[start]
        m = re.search(r"^mounted %s node=(\S+) fs=(\S+) label=(.*) serial=(\w+)$" % point, text, re.M)
        expect(m is not None, "%s: its volume was read" % point)
        if m:
            expect(m.group(1) == node, "%s: mounted from %s (%s)" % (point, node, m.group(1)))
            expect(m.group(2) == kind, "%s: %s (%s)" % (point, kind, m.group(2)))
            expect(m.group(3) == label, "%s: the label blkid reads, %r (%r)" % (point, label, m.group(3)))
            expect(m.group(4) == serial, "%s: the serial of blkid's UUID, %s (%s)" % (point, serial, m.group(4)))
    expect(re.search(r"^mounted /mnt/t node=none$", text, re.M), "a tmpfs has no volume to read")
    for request, want in (("/dev/vda 1048576 20971520", "/dev/vda1"), ("/dev/vda 1048576 20971008", "none"),
                          ("/dev/vda 22020096 20971520", "/dev/vda2"), ("/dev/vda 42991616 10485760", "/dev/vda3"),
                          ("/app/volume_guest 0 512", "none")):
        m = re.search(r"^node %s -> (\S+)$" % re.escape(request), text, re.M)
        expect(m is not None and m.group(1) == want, "node %s: %s (%s)" % (request, want, m and m.group(1)))
    m = re.search(r"^cache /dev/vda before=(\w+) after=(\w+)$", text, re.M)
    expect(m is not None and m.group(2) == "new",
           "after its cache is let go the disk shows what the partition's node wrote (%s)" % (m and m.group(0)))
    if m:
        print("note: before that the disk showed the %s bytes" % m.group(1))
    with open(image, "rb") as f:
        f.seek(83968 * 512)
        expect(f.read(4096) == b"M" * 4096, "the bytes written through the node are on the disk")
    return 0 if verdict.ok else 1


if __name__ == "__main__":
    sys.exit(main())
