#!/usr/bin/env python3
"""The toolkit's widgets on a real kernel framebuffer: boots fbtoolkit in qemu at 8, 16, 24 and 32
bits per pixel, types on the guest's console (through the program's keyboard layout), opens the
menu, selects a list row and presses a button by the program's own pointer, closes the message
box with Enter, and compares each screenshot with the reviewed golden picture of that depth.

run_fbtoolkit.py GUEST_RUN FBTOOLKIT KGF KBD GOLDEN_DIR OUT_DIR
With TABULON_UPDATE_GOLDENS=1 the screenshots of a passing run become the golden pictures (review
them before committing). A missing guest kernel or qemu fails the test (./dev test installs both).
"""
import filecmp
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png, run_guests  # noqa: E402

PRESETS = {"8": "vesa8", "16": "vesa16", "24": "vesa24", "32": "vesa32"}
# Each screenshot is taken once the step has changed the screen and the screen has stopped changing,
# after the program said the step is done where it says so.
KEYS = ("steady:ready shift-t a b settled:typed alt-f settled:menu esc settled "
        "f5 wait:fbtoolkit:_selected_2 settled:selected "
        "f6 wait:fbtoolkit:_box_shown settled:box ret wait:fbtoolkit:_box_closed settled:closed ctrl-q")
SHOTS = ["ready", "typed", "menu", "selected", "box", "closed"]


def main():
    guest, program, kgf, kbd, golden_dir, out_root = sys.argv[1:7]
    update = os.environ.get("TABULON_UPDATE_GOLDENS") == "1"
    results = run_guests(guest, PRESETS, out_root, lambda depth, out: [
        "--append", "no_timer_check", "--marker", "fbtoolkit: ready", "--settle", "0", "--keys", KEYS,
        "--timeout", "200", "--expect", "fbtoolkit: closed 0", "--out", out, program, kgf, kbd])
    failed = False
    for depth, (code, out) in results.items():
        if code != 0:
            print("depth %s: the run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
            continue
        errors = []
        for name in SHOTS:
            path = os.path.join(out, name + ".png")
            golden = os.path.join(golden_dir, "fbtoolkit-%s-%s.png" % (depth, name))
            if update:
                shutil.copyfile(path, golden)
                continue
            if not os.path.exists(golden):
                errors.append("%s: no golden picture %s" % (name, golden))
                continue
            # qemu writes a picture's PNG the same way each time: a file equal to the golden one byte
            # for byte is the golden picture, and decoding both (slow in Python under load) is spared.
            if filecmp.cmp(path, golden, shallow=False):
                continue
            bad = differences(depth, read_png(path), read_png(golden))
            if bad:
                errors.append("%s: %d pixels differ from %s, first %s" % (name, len(bad), golden, bad[0]))
        for e in errors:
            print("depth %s: %s" % (depth, e))
        failed = failed or bool(errors)
        if not errors:
            print("depth %s: %s as the golden pictures" % (depth, ", ".join(SHOTS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
