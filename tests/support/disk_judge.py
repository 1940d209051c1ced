"""What the guest tests ask of a disk image on the host, where the peer tools judge it: its table as
sfdisk reads it, a partition's bytes in a file of their own, and every file a partition holds, read
by the file system's own tools (mtools for FAT, debugfs for ext2)."""
import hashlib
import os
import re
import shutil
import subprocess


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


class Verdict:
    """Every check of a guest run is printed, and a failed one does not stop the others: the log
    then says all that went wrong in one run of a slow guest."""
    def __init__(self):
        self.ok = True

    def expect(self, cond, what):
        print(("ok:   " if cond else "FAIL: ") + what)
        self.ok = self.ok and bool(cond)


def guest_run_args(argv):
    """The guest harness, the program the guest runs and the output folder every guest test is given,
    the folder emptied so no earlier run's images or logs are judged."""
    guest, program, out = argv[1:4]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    return guest, program, out


def run_guest(guest, out, options, program, *program_args):
    """Runs the guest harness with its options on program (and the arguments after it), the guest's
    output kept in out/guest; answers the harness's exit code and what the guest printed."""
    guest_out = os.path.join(out, "guest")
    code = subprocess.run([guest] + options + ["--out", guest_out, program] + list(program_args)).returncode
    return code, serial_text(guest_out)


def blank_image(path, size):
    """A sparse image of size bytes, all zeros."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def serial_text(guest_out):
    """What the guest printed on its serial console, with the terminal's carriage returns dropped."""
    with open(os.path.join(guest_out, "serial.log"), "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r", "")


def guest_lines(text, first, last):
    """The serial lines between a line starting with first and one starting with last; none when
    either is missing, so a guest that stopped early shows nothing rather than a tail."""
    lines = text.splitlines()
    try:
        a = next(i for i, l in enumerate(lines) if l.startswith(first))
        b = next(i for i, l in enumerate(lines) if i > a and l.startswith(last))
    except StopIteration:
        return []
    return lines[a + 1:b]


def table(image):
    """(start, size, type) of each partition, in table order; starts and sizes in sectors."""
    rows = []
    for line in run("sfdisk", "-d", image).stdout.decode().splitlines():
        m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", line)
        if m:
            rows.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return rows


def extract(image, start, count, out):
    """The sectors [start, start + count) of an image in the file out (fewer where the image ends
    first), copied a MiB at a time: dd at a sector a call took seconds for a partition."""
    left = count * 512
    with open(image, "rb") as src, open(out, "wb") as dst:
        src.seek(start * 512)
        while left > 0:
            piece = src.read(min(left, 1 << 20))
            if not piece:
                break
            dst.write(piece)
            left -= len(piece)
    return out


def files(image, start, count, fat, work):
    """(the partition's bytes in a file under work, every file it holds: relative path -> (size,
    sha256)); fat says whether mtools or debugfs reads it. A lost+found folder is not a file of it."""
    tag = "fat" if fat else "ext"
    part = extract(image, start, count, os.path.join(work, tag + ".part"))
    tree = os.path.join(work, tag + "-files")
    shutil.rmtree(tree, ignore_errors=True)
    if fat:
        run("mcopy", "-s", "-n", "-m", "-i", part, "::/", tree)
    else:
        os.makedirs(tree)
        run("debugfs", "-R", "rdump / " + tree, part)
    found = {}
    for root, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(root, name)
            if "lost+found" in os.path.relpath(path, tree).split(os.sep):
                continue
            data = open(path, "rb").read()
            found[os.path.relpath(path, tree)] = (len(data), hashlib.sha256(data).hexdigest())
    shutil.rmtree(tree)
    return part, found
