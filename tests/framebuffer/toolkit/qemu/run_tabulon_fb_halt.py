#!/usr/bin/env python3
"""tabulon-fb halts the machine where the Windows program restarts it, and only when the person
says so. In a guest at 32 bits per pixel with one virtio disk (FAT32, ext2), a process keeps the
FAT32 partition's node open, so the kernel cannot drop that partition from its table while the
program runs. The keys delete the FAT32 partition (Delete, OK) and commit (Operations > Commit):
the disk's table is written, the kernel keeps its old one, and the engine says a restart is
needed. Disk > Exit then asks the restart question.

- Answered No: the program ends and nothing halts the machine.
- Answered Yes: the system's halt program runs (a stand-in at /sbin/halt says so on the serial
  console), then the program ends.

run_tabulon_fb_halt.py GUEST_RUN TABULON_FB DATA OUT_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import read_png  # noqa: E402
from run_tabulon_fb import make_disk  # noqa: E402
from run_tabulon_fb_lock import box  # noqa: E402

# Home chooses the FAT32 partition, Delete asks to delete it and Enter says OK; Operations > Commit
# is the menu's last entry. Disk > Exit (Alt+D, Alt+X) asks the restart question, whose buttons
# answer to Alt+Y and Alt+N. Each picture is taken once the screen has stopped changing on what the
# key before it brought up. The commit of one deletion may be over before a picture shows its
# window: it is over once the tool bar's Undo button (UNDO), lit while the deletion was pending, is
# greyed and the screen has stopped changing.
UNDO = "20,35,60,58"
KEYS = ("steady:start home settled:chosen delete settled:delete-question ret settled:deleted alt-o settled:operations "
        "up ret gone:committed:operations:{undo} alt-d settled:disk-menu alt-x settled:question {answer}")
RUNS = {"no": "alt-n", "yes": "alt-y"}
# The stand-in for the system's halt program: it says how it was started and halts nothing.
STAND_IN = "printf '#!/bin/sh\\necho \"halt: ran as $0 $*\"\\n' > /sbin/halt; chmod +x /sbin/halt; "


def run(guest, program, data, out, name):
    out = os.path.join(out, name)
    os.makedirs(out)
    settings = os.path.join(out, "tabulon.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    image = os.path.join(out, "disk.img")
    make_disk(image, "halt-" + name, out)
    script = ("mkdir -p /sbin; " + STAND_IN + "sleep 900 < /dev/vda1 & "
              "TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon.ini TABULON_DISKS=/dev/vda /app/tabulon-fb; "
              "echo \"tabulon-fb: ended $?\"; kill %1; wait; sync")
    guest_out = os.path.join(out, "guest")
    code = subprocess.run([guest, "--preset", "vesa32", "--modules", "virtio_pci,virtio_blk",
                           "--qemu-args", "-vga std -drive file=%s,if=virtio,format=raw" % image, "--cmd", script,
                           "--marker", "main window drawn", "--settle", "0",
                           "--keys", KEYS.format(answer=RUNS[name], undo=UNDO), "--timeout", "280",
                           "--expect", "tabulon-fb: ended 0", "--out", guest_out, program, data, settings]).returncode
    if code != 0:
        print("%s: the guest run failed (%d), see %s/serial.log" % (name, code, guest_out))
        return False
    serial = open(os.path.join(guest_out, "serial.log"), errors="replace").read()
    failed = False
    shots = [read_png(os.path.join(guest_out, s + ".png")) for s in ("committed", "question")]
    if box(shots[0], shots[1]) is None:
        print("%s: no restart question came up as the program was to end" % name)
        failed = True
    halted = "halt: ran as /sbin/halt" in serial
    if halted != (name == "yes"):
        print("%s: the halt program %s" % (name, "did not run" if name == "yes" else "ran"))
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
