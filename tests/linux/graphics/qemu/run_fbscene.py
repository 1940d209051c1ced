#!/usr/bin/env python3
"""End to end on a real kernel framebuffer: boots fbscene in qemu at several depths, sends keys,
and compares qemu's screenshots with the golden pictures of the scene.

run_fbscene.py GUEST_RUN FBSCENE KGF KBD GOLDEN_DIR OUT_DIR
GUEST_RUN is the repository's tools/qemu-fb/run; a missing guest kernel fails the test, and so does
a missing qemu (./dev test installs both).
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

PRESETS = {"4": "vga16", "8": "vesa8", "15": "vesa15", "16": "vesa16", "24": "vesa24", "32": "vesa32"}
SCENE_W, SCENE_H = 192, 128
CURSOR = (100, 60, 112, 79)  # the arrow's rectangle at its first place
KEYS = "right wait:moved shot:after a wait:key_a shot:after2 esc"


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(path + ": unexpected PNG format")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return rows


# Channel bits each depth stores: screenshots of 16-bit screens widen the channels by repeating
# their high bits, the golden pictures by zeros, so both are compared as the stored pixel.
# The 16-colour screen's palette goes through the VGA's 6-bit colour registers.
BITS = {"4": (6, 6, 6), "8": (8, 8, 8), "15": (5, 5, 5), "16": (5, 6, 5), "24": (8, 8, 8), "32": (8, 8, 8)}


def stored(depth, rgb):
    return tuple(c >> (8 - b) for c, b in zip(rgb, BITS[depth]))


def scene_differences(depth, shot, golden, skip=None):
    """Pixels of the scene area that differ from the golden picture (outside skip)."""
    bad = []
    for y in range(SCENE_H):
        for x in range(SCENE_W):
            if skip and skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
                continue
            if stored(depth, shot[y][x]) != stored(depth, golden[y][x]):
                bad.append((x, y, shot[y][x], golden[y][x]))
    return bad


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
    os.makedirs(out_root, exist_ok=True)
    # As many machines at a time as there are processors (each emulates one processor).
    runs, started, width = {}, [], max(2, os.cpu_count() or 2)
    for depth, preset in PRESETS.items():
        while sum(1 for p in started if p.poll() is None) >= width:
            time.sleep(0.2)
        out = os.path.join(out_root, depth)
        shutil.rmtree(out, ignore_errors=True)
        # no_timer_check: on a loaded machine the emulated processor is slow enough for the kernel's
        # IO-APIC timer check to fail and panic before the program ever starts.
        cmd = [guest, "--preset", preset, "--append", "no_timer_check",
               "--keys", KEYS, "--timeout", "90",
               "--expect", "fbscene: closed", "--out", out, program, kgf, kbd]
        log = open(out + ".log", "w")
        runs[depth] = (subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), out, log)
        started.append(runs[depth][0])
    failed = False
    for depth, (proc, out, log) in runs.items():
        code = proc.wait()
        log.close()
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
