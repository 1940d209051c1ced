#!/usr/bin/env python3
"""fb_list_scroll in a qemu guest: boots fb_list_scroll_guest on the kernel's 1024x768x32 VESA
framebuffer, sends the Down key's repeats (the key held down) and then Escape through the guest's
keyboard, and prints the program's figures from the serial log.

fb_list_scroll_qemu.py BUILD_DIR [ROUNDS] [FRAMES]
BUILD_DIR holds fb_list_scroll_guest, kestcode.kgf and keyboard.kbd (an optimised build:
ninja fb_list_scroll_guest there). The guest kernel comes from tools/qemu-fb/install.
"""
import os
import re
import subprocess
import sys

from guest_run import run_folder, tail

HERE = os.path.dirname(os.path.abspath(__file__))
WARMUP = 64  # the program's own count of presses before the first round


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    presses = WARMUP + rounds * frames
    # Escape once the list has stopped moving: the program has taken every press.
    keys = " ".join(["down"] * presses + ["steady:scrolled", "esc"])
    with run_folder("fb-list-scroll-") as out:
        return measure(build, rounds, frames, presses, keys, out)


def measure(build, rounds, frames, presses, keys, out):
    cmd = [os.path.join(HERE, "..", "tools", "qemu-fb", "run"), "--preset", "vesa32-1024",
           "--append", "no_timer_check", "--marker", "fb_list_scroll: ready", "--settle", "1",
           "--keys", keys, "--key-delay", "0.02", "--timeout", str(120 + presses),
           "--expect", "fb_list_scroll: median", "--out", out,
           "--args", "%d %d" % (rounds, frames),
           os.path.join(build, "bench", "fb_list_scroll_guest"),
           os.path.join(build, "kestcode.kgf"), os.path.join(build, "keyboard.kbd")]
    with open(os.path.join(out, "run.log"), "w") as run_log:
        code = subprocess.call(cmd, stdout=run_log, stderr=subprocess.STDOUT)
    serial = os.path.join(out, "serial.log")
    lines = []
    if os.path.exists(serial):
        with open(serial, errors="replace") as f:
            lines = [l.rstrip() for l in f if l.startswith("fb_list_scroll:")]
    for l in lines:
        print(l)
    if code != 0 or not any(re.search(r"median", l) for l in lines):
        print("the guest run failed (%d); the harness's log ends:\n%s" % (code, tail(os.path.join(out, "run.log"))))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
