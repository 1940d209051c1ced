"""Screenshots of the qemu guests: reading qemu's PNG screendumps, comparing pixels as the screen's
depth stores them, and running one guest per depth side by side.

Imported by the guest tests' runners (run_fbscene.py, run_fbtoolkit.py); standard library only.
"""
import os
import shutil
import struct
import subprocess
import time
import zlib


def read_png(path):
    """The picture as rows of (r, g, b); 8-bit RGB or RGBA, not interlaced, as qemu writes them."""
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


def differences(depth, shot, golden, area=None, skip=None):
    """(x, y, shot pixel, golden pixel) of the pixels that differ as stored at the depth, inside
    area (x0, y0, x1, y1; the whole picture, whose sizes must then agree, when None) and outside
    skip."""
    if area is None:
        if len(shot) != len(golden) or len(shot[0]) != len(golden[0]):
            return [("size", "%dx%d" % (len(shot[0]), len(shot)), "golden %dx%d" % (len(golden[0]), len(golden)))]
        area = (0, 0, len(shot[0]), len(shot))
    bad = []
    for y in range(area[1], area[3]):
        for x in range(area[0], area[2]):
            if skip and skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
                continue
            if stored(depth, shot[y][x]) != stored(depth, golden[y][x]):
                bad.append((x, y, shot[y][x], golden[y][x]))
    return bad


def run_guests(guest, presets, out_root, arguments):
    """Boots one guest per depth (presets: depth -> preset) through the repository's
    tools/qemu-fb/run, as many at a time as there are processors (each emulates one), each with
    arguments(depth, out) after the preset, and waits for all. Returns depth -> (exit code, out)."""
    os.makedirs(out_root, exist_ok=True)
    runs, started, width = {}, [], max(2, os.cpu_count() or 2)
    for depth, preset in presets.items():
        while sum(1 for p in started if p.poll() is None) >= width:
            time.sleep(0.2)
        out = os.path.join(out_root, depth)
        shutil.rmtree(out, ignore_errors=True)
        log = open(out + ".log", "w")
        proc = subprocess.Popen([guest, "--preset", preset] + arguments(depth, out), stdout=log,
                                stderr=subprocess.STDOUT)
        runs[depth] = (proc, out, log)
        started.append(proc)
    results = {}
    for depth, (proc, out, log) in runs.items():
        results[depth] = (proc.wait(), out)
        log.close()
    return results
