#!/usr/bin/env python3
"""End to end on a real kernel framebuffer: boots fbscene in qemu at several depths, sends keys,
and compares qemu's screenshots with the golden pictures of the scene.

run_fbscene.py GUEST_RUN FBSCENE KGF KBD GOLDEN_DIR OUT_DIR
GUEST_RUN is the repository's tools/qemu-fb/run; a missing guest kernel fails the test, and so does
a missing qemu (./dev test installs both).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
from qemu_shots import differences, read_png, run_guests  # noqa: E402

PRESETS = {"4": "vga16", "8": "vesa8", "15": "vesa15", "16": "vesa16", "24": "vesa24", "32": "vesa32"}
SCENE_W, SCENE_H = 192, 128
CURSOR = (100, 60, 112, 79)  # the arrow's rectangle at its first place
KEYS = "right wait:moved shot:after a wait:key_a shot:after2 esc"


def scene_differences(depth, shot, golden, skip=None):
    """Pixels of the scene area that differ from the golden picture (outside skip)."""
    return differences(depth, shot, golden, (0, 0, SCENE_W, SCENE_H), skip)


def check(depth, out, golden_dir):
    errors = []
    golden = read_png(os.path.join(golden_dir, "scene-%s.png" % ("4-planar" if depth == "4" else depth)))
    ready = read_png(os.path.join(out, "ready.png"))
    after = read_png(os.path.join(out, "after.png"))
    after2 = read_png(os.path.join(out, "after2.png"))
    # The scene as the golden picture has it, around the cursor drawn over it.
    bad = scene_differences(depth, ready, golden, CURSOR)
    if bad:
        errors.append("ready: %d scene pixels differ, first %s" % (len(bad), bad[0]))
    drawn = scene_differences(depth, ready, golden)
    if len(drawn) < 20:
        errors.append("ready: no cursor over the scene")
    # The cursor moved away: the pixels under it are the scene's again, byte for byte.
    for name, shot in (("after", after), ("after2", after2)):
        bad = scene_differences(depth, shot, golden)
        if bad:
            errors.append("%s: %d scene pixels differ, first %s" % (name, len(bad), bad[0]))
    desk = after[400][300]
    if after[305][401] == desk or after[301][400] == desk:
        errors.append("after: no cursor at its new place")
    # The box moved: its old place shows the desk, the new one the box and its shadow.
    if after2[70][250] != desk:
        errors.append("after2: the box's old place is not repainted")
    box = after2[230][300]
    shadow = after2[230][362]
    # On palette screens the darkened desk may be the desk's own palette entry.
    darker = sum(shadow) <= sum(desk) if depth in ("4", "8") else sum(shadow) < sum(desk)
    if box == desk or not darker or after2[230][366] != desk:
        errors.append("after2: box %s shadow %s desk %s" % (box, shadow, desk))
    return errors


def main():
    guest, program, kgf, kbd, golden_dir, out_root = sys.argv[1:7]
    # no_timer_check: on a loaded machine the emulated processor is slow enough for the kernel's
    # IO-APIC timer check to fail and panic before the program ever starts.
    results = run_guests(guest, PRESETS, out_root, lambda depth, out: [
        "--append", "no_timer_check", "--keys", KEYS, "--timeout", "90",
        "--expect", "fbscene: closed", "--out", out, program, kgf, kbd])
    failed = False
    for depth, (code, out) in results.items():
        if code != 0:
            print("depth %s: the run failed (%d), see %s.log and %s/serial.log" % (depth, code, out, out))
            failed = True
            continue
        errors = check(depth, out, golden_dir)
        for e in errors:
            print("depth %s: %s" % (depth, e))
        failed = failed or bool(errors)
        if not errors:
            print("depth %s: scene, cursor save-under, window move and shadow as expected" % depth)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
