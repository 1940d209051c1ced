#!/usr/bin/env python3
"""The toolkit's widgets on a real kernel framebuffer: boots fbtoolkit in qemu at 8, 16, 24 and 32
bits per pixel, types on the guest's console (through the program's keyboard layout), opens the
menu, selects a list row and presses a button by the program's own pointer, closes the message
box with Enter, and compares each screenshot with the reviewed golden picture of that depth.

run_fbtoolkit.py GUEST_RUN FBTOOLKIT KGF KBD GOLDEN_DIR OUT_DIR
With TABULON_UPDATE_GOLDENS=1 the screenshots of a passing run become the golden pictures (review
them before committing). A missing guest kernel or qemu fails the test (./dev test installs both).
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png, run_guests  # noqa: E402

PRESETS = {"8": "vesa8", "16": "vesa16", "24": "vesa24", "32": "vesa32"}
# Each screenshot is taken when the program said the step is done, or after a pause where the
# step has no line of its own (typing, the menu).
KEYS = ("shift-t a b sleep:2 shot:typed alt-f sleep:3 shot:menu esc sleep:2 "
        "f5 wait:fbtoolkit:_selected_2 sleep:2 shot:selected "
        "f6 wait:fbtoolkit:_box_shown sleep:1 shot:box ret wait:fbtoolkit:_box_closed sleep:2 shot:closed ctrl-q")
SHOTS = ["ready", "typed", "menu", "selected", "box", "closed"]


def main():
    guest, program, kgf, kbd, golden_dir, out_root = sys.argv[1:7]
    update = os.environ.get("TABULON_UPDATE_GOLDENS") == "1"
    results = run_guests(guest, PRESETS, out_root, lambda depth, out: [
        "--append", "no_timer_check", "--marker", "fbtoolkit: ready", "--settle", "1", "--keys", KEYS,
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
