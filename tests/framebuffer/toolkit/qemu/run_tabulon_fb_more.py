#!/usr/bin/env python3
"""The volume-in-use question's "More" link, clicked with the pointer in a guest. As in the lock
test, the guest mounts the ext2 partition of its virtio disk and keeps two processes on it, and
tabulon-fb (the machine's disks scanned) is asked to resize that partition. The guest has a tablet
and the relay that stands in for the console mouse server; the harness reads the question on the
screen, finds the word "More" and clicks its middle, as a person would. The list of the programs
that hold the partition must come up naming the partition by its device (it has no drive letter),
both processes ("sleep") and the file one of them has open; its OK (Enter) gives the question back;
"Choose another disk" gives up; Disk > Exit ends the program. The image must stay unchanged, byte for byte.

run_tabulon_fb_more.py GUEST_RUN TABULON_FB DATA POINTER_RELAY OUT_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_tabulon_fb_lock import run_held  # noqa: E402

# As the lock test: the ext2 partition chosen, its Resize asked from the context menu, the warning
# about Linux boot loaders passed; then the link clicked, the list read, given back (the pointer
# moved off the link) and given up.
# Each picture is taken once the screen has stopped changing on what the step before it brought up.
KEYS = ("steady:start home down settled:chosen shift-f10 settled:menu down down down settled:context-menu "
        "ret settled:warning ret settled:question clickword:More settled:processes ret point:1000,740 settled:back "
        "alt-c settled:given-up alt-d settled:disk-menu alt-x")


def words(png, work, sparse=False):
    """The words tesseract reads on a screenshot at three times its size (on one thread: its
    threads wait for each other for minutes on a busy host). Sparse reading finds lone lines the
    page reading passes over (the list's label above its tree) but misreads the tree's paths."""
    big = os.path.join(work, os.path.basename(png)[:-4] + "-x3.png")
    subprocess.run(["convert", png, "-scale", "300%", big], check=True)
    text = subprocess.run(["tesseract", big, "-"] + (["--psm", "11"] if sparse else []), capture_output=True,
                          text=True, check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    return text.split()


def main():
    guest, program, data, relay, out = sys.argv[1:6]
    failed = not run_held(guest, program, data, out, "more", KEYS,
                          ["--pointer", relay, "--expect", "pointer: ready"])
    guest_out = os.path.join(out, "guest")
    seen = {}
    for name in ("question", "processes", "back"):
        path = os.path.join(guest_out, name + ".png")
        if not os.path.exists(path):
            print("no screenshot %s" % name)
            return 1
        seen[name] = words(path, out)
        print("%s: %s" % (name, " ".join(seen[name])))
    if "More" not in seen["question"]:
        print("the question with its link did not come up")
        failed = True
    if seen["processes"].count("sleep") < 2:
        print("the list after the link does not name both processes that hold the partition")
        failed = True
    # A volume of the running system has no drive letter: the list names it by its device.
    label = words(os.path.join(guest_out, "processes.png"), out, sparse=True)
    print("processes, read sparsely: %s" % " ".join(label))
    if not any("/dev/vda2" in w for w in label):
        print("the list's label does not name the partition's device /dev/vda2")
        failed = True
    # The digit of file0.bin is read as a letter at times.
    if not any("held/file" in w for w in seen["processes"]):
        print("the list does not name the file a process holds open")
        failed = True
    # The link under the pointer, or just left, is read as other letters at times: the question's
    # own words tell it is back.
    if "sleep" in seen["back"] or "currently" not in seen["back"]:
        print("OK on the list did not give the question back")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
