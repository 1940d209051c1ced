#!/usr/bin/env python3
"""The machine's own disks on every bus the program tells apart, as a guest sees them: two IDE disks
on one parallel channel (master and slave), a serial ATA disk on an AHCI port, a SCSI disk at target 3
of a virtio SCSI adapter and a USB disk (image files this script makes, each with its own serial
number). disk_door scans the machine's disks through the engine's door and answers, per disk, the
interface kind with the kernel's host, channel and target, the model and the ATA identify block's
text fields. The guest's own sysfs links say where each disk sits; the host reads them on its own
and compares. The scan only reads: every image is byte for byte what it was.

run_disk_identify.py GUEST_RUN DISK_DOOR OUT_DIR
"""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from disk_judge import Verdict, guest_lines, guest_run_args, run_guest  # noqa: E402

MIB = 1 << 20
IDE, SCSI, USB = 3, 1, 7
# name -> (qemu devices for the drive of that name, interface kind, ATA serial number or None).
DISKS = {
    "ide0": ("-device ide-hd,drive=ide0,bus=ide.0,unit=0,serial=TBLNIDE0", IDE, "TBLNIDE0"),
    "ide1": ("-device ide-hd,drive=ide1,bus=ide.0,unit=1,serial=TBLNIDE1", IDE, "TBLNIDE1"),
    "sata": ("-device ahci,id=ahci -device ide-hd,drive=sata,bus=ahci.0,serial=TBLNSATA", IDE, "TBLNSATA"),
    "scsi": ("-device virtio-scsi-pci,id=scsi -device scsi-hd,drive=scsi,bus=scsi.0,channel=0,scsi-id=3,lun=0",
             SCSI, None),
    "usb": ("-device qemu-xhci,id=xhci -device usb-storage,bus=xhci.0,drive=usb", USB, None),
}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_image(path, tag):
    """16 MiB, sparse, with a first MiB of its own so no two disks look alike."""
    with open(path, "wb") as f:
        f.write(hashlib.sha256(tag.encode()).digest() * (MIB // 32))
        f.truncate(16 * MIB)


def kernel_place(path):
    """(kind, host, bus, target) of a disk's sysfs device folder, read as a person reads it."""
    parts = [p for p in path.split("/") if p]
    m = re.fullmatch(r"(\d+):(\d+):(\d+):(\d+)", parts[-1]) if parts else None
    if not m:
        return (0, 0, 0, 0)
    kind = USB if any(re.fullmatch(r"usb\d+", p) for p in parts) else \
        IDE if any(re.fullmatch(r"ata\d+", p) for p in parts) else SCSI
    return (kind, int(m.group(1)), int(m.group(2)), int(m.group(3)))


def main():
    guest, door, out = guest_run_args(sys.argv)
    qemu = ["-vga std"]
    before = {}
    for name, (devices, _, _) in DISKS.items():
        image = os.path.join(out, name + ".img")
        make_image(image, name)
        before[name] = digest(image)
        qemu.append("-drive file=%s,if=none,format=raw,id=%s %s" % (image, name, devices))

    script = ("echo start; n=0; "
              "while [ $(ls /sys/block | grep -c '^sd') -lt %d ] && [ $n -lt 300 ]; do sleep 0.2; n=$((n+1)); done; "
              "echo 'links:'; for d in /sys/block/sd*; do echo \"link /dev/${d##*/} $(readlink -f $d/device)\"; done; "
              "echo 'door:'; TABULON_SCAN_DISKS=1 /app/disk_door interfaces; echo 'door: ended'; sync" % len(DISKS))
    code, text = run_guest(guest, out, [
        "--modules", "ata_piix,ahci,sd_mod,virtio_pci,virtio_scsi,xhci_pci,usb_storage",
        "--qemu-args", " ".join(qemu),
        "--cmd", script, "--marker", "start", "--settle", "0", "--timeout", "200",
        "--expect", "door: ended"], door)
    v = Verdict()
    v.expect(code == 0, "the guest ran the scan to its end (%d)" % code)

    links = {}
    for line in guest_lines(text, "links:", "door:"):
        m = re.match(r"link (\S+) (\S+)$", line)
        if m:
            links[m.group(1)] = kernel_place(m.group(2))
    v.expect(len(links) == len(DISKS), "the guest's kernel has the %d disks: %s" % (len(DISKS), links))

    answers = {}
    for line in guest_lines(text, "door:", "door: ended"):
        m = re.match(r"iface \d+ (\S+) kind=(\d+) host=(\d+) bus=(\d+) target=(\d+) model=(.*) identify=(yes|no)"
                     r"(?: size=(\d+) serial=(.*) firmware=(.*) idmodel=(.*))?$", line)
        if m:
            answers[m.group(1)] = m
    v.expect(sorted(answers) == sorted(links), "the scan answers for every disk: %s" % sorted(answers))

    # Which disk is which: an ATA disk by the serial number in its identify block, the others by kind.
    seen = {}
    for node, m in answers.items():
        kind = int(m.group(2))
        place = (kind, int(m.group(3)), int(m.group(4)), int(m.group(5)))
        expected = links.get(node, (0, 0, 0, 0))
        # A disk of an unknown kind carries no address; this guest has none.
        v.expect(place == expected, "%s: kind, host, channel and target %s as sysfs places it %s" % (node, place, expected))
        if m.group(7) == "yes":
            name = next((n for n, d in DISKS.items() if d[2] == m.group(9)), None)
            v.expect(name is not None, "%s: the identify block's serial number %r is one this script gave" % (node, m.group(9)))
            v.expect(m.group(8) == "512", "%s: the identify block is 512 bytes (%s)" % (node, m.group(8)))
            v.expect(m.group(11) == "QEMU HARDDISK", "%s: identify model %r" % (node, m.group(11)))
            v.expect(m.group(10) != "", "%s: the identify block names a firmware revision" % node)
            # The identify block's model number replaces what SCSI inquiry says of an ATA disk.
            v.expect(m.group(6) == "QEMU HARDDISK", "%s: the disk's model %r" % (node, m.group(6)))
        else:
            name = next((n for n, d in DISKS.items() if d[1] == kind and d[2] is None), None)
            v.expect(name is not None, "%s: no identify block, so a SCSI or USB disk (kind %d)" % (node, kind))
            v.expect(m.group(6) == "QEMU QEMU HARDDISK", "%s: inquiry's vendor and product %r" % (node, m.group(6)))
        if name:
            v.expect(name not in seen, "%s is answered once (also as %s)" % (name, node))
            seen[name] = place
            v.expect(kind == DISKS[name][1], "%s (%s): kind %d, as attached %d" % (name, node, kind, DISKS[name][1]))
    v.expect(sorted(seen) == sorted(DISKS), "every disk is told apart: %s" % seen)
    # Without BIOS numbers the disks go by interface (SCSI, IDE, USB), then host, channel and target.
    rank = {SCSI: 0, IDE: 1, USB: 4}
    listed = [(rank.get(int(m.group(2)), 5), int(m.group(3)), int(m.group(4)), int(m.group(5)))
              for m in sorted(answers.values(), key=lambda m: int(re.match(r"iface (\d+)", m.group(0)).group(1)))]
    v.expect(listed == sorted(listed), "the disks are numbered in interface order: %s" % listed)
    if "ide0" in seen and "ide1" in seen:
        v.expect(seen["ide0"][1] == seen["ide1"][1] and seen["ide0"][3] == 0 and seen["ide1"][3] == 1,
                 "master and slave of one channel: one host, targets 0 and 1 (%s, %s)" % (seen["ide0"], seen["ide1"]))
    if "scsi" in seen:
        v.expect(seen["scsi"][3] == 3, "the SCSI disk is target 3: %s" % (seen["scsi"],))

    for name in DISKS:
        v.expect(digest(os.path.join(out, name + ".img")) == before[name], "%s: the scan wrote nothing" % name)
    return 0 if v.ok else 1


if __name__ == "__main__":
    sys.exit(main())
