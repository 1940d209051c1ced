#!/usr/bin/env python3
"""Same widgets, same pixels: runs same_pixels_scene on both back ends (the shared toolkit over
X11 on the Xvfb display this test runs on, and our framebuffer units on a 32-bit framebuffer in
memory) and compares the two pictures pixel for pixel outside the regions the scene declares
(fonts: see same_pixels_scene.cpp). Both back ends must declare the same regions.

same_pixels.py SCENE_X11 SCENE_FB OUT_DIR
"""
import os
import subprocess
import sys


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(path + ": not an 8-bit PPM")
    w, h = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + w * h * 3]
    return w, h, [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]


def read_regions(path):
    regions = []
    for line in open(path):
        x0, y0, x1, y1, why = line.rstrip("\n").split(" ", 4)
        regions.append((int(x0), int(y0), int(x1), int(y1), why))
    return regions


def main():
    x11, fb, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    shots = {}
    for name, program in (("x11", x11), ("fb", fb)):
        path = os.path.join(out, name + ".ppm")
        if subprocess.call([program, path]) != 0:
            print("%s: the scene program failed" % name)
            return 1
        shots[name] = (read_ppm(path), read_regions(path + ".regions"))
    (w, h, a), regions = shots["x11"]
    (w2, h2, b), regions_fb = shots["fb"]
    if (w, h) != (w2, h2):
        print("sizes differ: x11 %dx%d, framebuffer %dx%d" % (w, h, w2, h2))
        return 1
    if regions != regions_fb:
        print("the back ends laid the scene out differently:\n x11 %s\n fb  %s" % (regions, regions_fb))
        return 1
    declared = sum((r[2] - r[0]) * (r[3] - r[1]) for r in regions)
    if declared * 2 > w * h:
        print("the declared regions cover more than half the window (%d of %d pixels)" % (declared, w * h))
        return 1
    if len(set(a)) < 4:
        print("the X11 picture is (nearly) blank: %d colours" % len(set(a)))
        return 1
    bad = []
    for y in range(h):
        for x in range(w):
            if any(r[0] <= x < r[2] and r[1] <= y < r[3] for r in regions):
                continue
            if a[y * w + x] != b[y * w + x]:
                bad.append((x, y, a[y * w + x], b[y * w + x]))
    for r in regions:
        print("declared %d,%d-%d,%d: %s" % r)
    if bad:
        print("%d pixels differ outside the declared regions (x, y, x11, framebuffer), first:" % len(bad))
        for d in bad[:20]:
            print("  %s" % (d,))
        return 1
    print("%dx%d: the same pixels outside %d declared regions (%d of %d pixels)" % (w, h, len(regions), declared,
                                                                                  w * h))
    return 0


if __name__ == "__main__":
    sys.exit(main())
