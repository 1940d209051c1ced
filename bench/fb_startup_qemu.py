#!/usr/bin/env python3
"""tabulon-fb's start in a qemu guest, from exec to the main window drawn: boots the guest on the
standard VGA's framebuffer at 640x480x32 with virtio disk images laid out as the guest tests' (a
FAT32 and an ext2 partition and free space each), starts the program ROUNDS times with the
interface mode kept (straight to the main window) and ends each run by SIGTERM once it reports the
main window drawn. The first start is the cold one (nothing of the program read or run before in
this guest); the others are warm. Prints each start's steps on the guest's clock and the figure
as a ratio against the 1 s goal. A figure, not a test: the guest's processor is emulated (TCG),
so the times move with the host's load.

fb_startup_qemu.py TABULON_FB [ROUNDS] [DISKS] [--strace]
With --strace the cold start runs under the host's strace (copied into the guest with its shared
libraries and started through their loader): the trace goes to cold.strace in the current folder
and a count of its calls by kind is printed. strace stops the program at every call, so that start's
times are no figure; the trace shows what the cold start opens and reads, and in which order.
TABULON_FB is the built program, with its tabulon-fb.dat beside it (ninja tabulon-fb tabulon-fb_data;
in a build directory it is program/fb/tabulon-fb). The guest
kernel comes from tools/qemu-fb/install.

Figures: docs/benchmarks.md.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys

from guest_run import run_folder, tail

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
LAYOUT = "label: dos\nstart=2048, size=98304, type=c\nstart=100352, size=65536, type=83\n"
# The program's start-up report, in the order of its steps.
STEPS = ["started", "catalog read", "initialised", "windows created", "main window drawn"]


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def make_disk(path, work):
    with open(path, "wb") as f:
        f.truncate(128 * MIB)
    run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", path, input=LAYOUT.encode())
    for name, sectors, sector, mkfs in (
            ("fat.part", 98304, 2048, ["mkfs.vfat", "-F", "32", "-n", "DATA"]),
            ("ext.part", 65536, 100352, ["mkfs.ext2", "-q", "-F", "-L", "linux", "-I", "128",
                                         "-O", "^resize_inode,^dir_index"])):
        part = os.path.join(work, name)
        with open(part, "wb") as f:
            f.truncate(sectors * 512)
        run(*mkfs, part)
        run("dd", "if=" + part, "of=" + path, "bs=512", "seek=%d" % sector, "conv=notrunc,sparse", "status=none")
        os.unlink(part)


def strace_files():
    """The host's strace and the shared libraries it loads (ldd's list, the loader last), as
    SRC:strace/NAME data arguments of the guest harness."""
    strace = shutil.which("strace")
    if not strace:
        sys.exit("--strace: no strace on this host")
    libs = re.findall(r"(/\S+) \(0x", subprocess.run(["ldd", strace], check=True, capture_output=True,
                                                    text=True).stdout)
    loader = [p for p in libs if "ld-linux" in p]
    others = [p for p in libs if "ld-linux" not in p]
    if len(loader) != 1:
        sys.exit("--strace: ldd names no single loader for %s" % strace)
    return ["%s:strace/%s" % (os.path.realpath(p), os.path.basename(p)) for p in [strace] + others + loader]


def summarise_trace(text):
    """Calls of the traced start by kind, most first, and how many sysfs files it opened."""
    calls = re.findall(r"^\d+ +[0-9.]+ ([a-z0-9_]+)\(", text, re.M)
    kinds = {}
    for c in calls:
        kinds[c] = kinds.get(c, 0) + 1
    opened = re.findall(r'openat\(AT_FDCWD, "(/sys/[^"]*)".*= (-?\d+)', text)
    print("cold start under strace: %d calls; %s" % (len(calls), ", ".join(
        "%s %d" % kv for kv in sorted(kinds.items(), key=lambda kv: -kv[1])[:8])))
    print("sysfs opens: %d (%d failed)" % (len(opened), sum(1 for _, r in opened if int(r) < 0)))


def main():
    trace = "--strace" in sys.argv[1:]
    args = [a for a in sys.argv[1:] if a != "--strace"]
    program = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 5
    disks = int(args[2]) if len(args) > 2 else 4
    # The disks, the guest's initramfs and its logs live as long as the run.
    with run_folder("fb-startup-") as out:
        return measure(program, rounds, disks, trace, out)


def measure(program, rounds, disks, trace, out):
    images = [os.path.join(out, "disk%d.img" % n) for n in range(disks)]
    for path in images:
        make_disk(path, out)
    settings = os.path.join(out, "tabulon-fb.ini")
    with open(settings, "w") as f:
        f.write("[MAIN]\nViewMode=1\n")
    names = ":".join("/dev/vd%s" % chr(ord("a") + n) for n in range(disks))
    # The guest's uptime just before each exec (the shell's fork is a few ms of it), then the
    # program's own report on the same clock.
    # The first start under strace when asked: its tracer ends when the program does. The trace's
    # marks are written split so that the shell's echo of the script does not carry them.
    traced = ("t=; [ $n = 0 ] && t='/app/strace/ld-linux-x86-64.so.2 --library-path /app/strace "
              "/app/strace/strace -f -ttt -T -o /tmp/trace'; ") if trace else "t=; "
    script = ("for n in %s; do rm -f /tmp/err; " + traced + "read up idle < /proc/uptime; "
              "echo \"fb_startup: exec at $up s\"; "
              "TABULON_FB_STARTUP=1 TABULON_SETTINGS=/app/tabulon-fb.ini TABULON_DISKS=%s $t /app/tabulon-fb 2>/tmp/err & "
              "p=$!; until grep -q drawn /tmp/err || ! kill -0 $p 2>/dev/null; do sleep 0.05; done; "
              "sed 's/^tabulon-fb:/fb_startup:/' /tmp/err; kill -TERM $(pidof tabulon-fb); wait $p; sleep 1; done; "
              + ("echo trace-''begin; cat /tmp/trace; echo trace-''end; " if trace else "") +
              "echo fb_startup: done") % (" ".join(str(n) for n in range(rounds)), names)
    drives = " ".join("-drive file=%s,if=virtio,format=raw" % p for p in images)
    cmd = [os.path.join(HERE, "..", "tools", "qemu-fb", "run"), "--preset", "vesa32",
           "--modules", "virtio_pci,virtio_blk", "--qemu-args", "-vga std " + drives, "--cmd", script,
           "--marker", "fb_startup: done", "--settle", "0", "--timeout", str(90 + 20 * rounds),
           "--expect", "fb_startup: done", "--out", out,
           program, os.path.join(os.path.dirname(program), "tabulon-fb.dat"), settings]
    if trace:
        cmd += strace_files()
    with open(os.path.join(out, "run.log"), "w") as run_log:
        code = subprocess.call(cmd, stdout=run_log, stderr=subprocess.STDOUT)
    serial = os.path.join(out, "serial.log")
    log = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    starts = []
    # The shell's echo of the script names the same words: only lines with a time count.
    pieces = re.split(r"fb_startup: exec at ([0-9.]+) s", log)
    for exec_at, block in zip(pieces[1::2], pieces[2::2]):
        at = {"exec": float(exec_at)}
        for step, seconds in re.findall(r"fb_startup: ([a-z ]+) at ([0-9.]+) s", block):
            at.setdefault(step, float(seconds))
        if all(s in at for s in STEPS):
            starts.append(at)
    if code != 0 or len(starts) != rounds:
        print("the guest run failed (%d, %d of %d starts reported); the harness's log ends:\n%s"
              % (code, len(starts), rounds, tail(os.path.join(out, "run.log"))))
        return 1
    if trace:
        marked = re.search(r"^trace-begin\r?\n(.*?)^trace-end", log, re.S | re.M)
        traced_text = marked.group(1).replace("\r", "") if marked else ""
        with open("cold.strace", "w") as f:
            f.write(traced_text)
        summarise_trace(traced_text)
        print("trace: %s (the first start's times below are strace's, no figure)" % os.path.abspath("cold.strace"))
    print("tabulon-fb start in the guest (qemu TCG, 640x480x32), %d disks, %d starts (the first cold), ms"
          % (disks, rounds))
    columns = ["exec"] + STEPS
    print("%-6s" % "start" + "".join("%17s" % c[:16] for c in columns[1:]) + "%12s" % "exec->drawn")
    for n, at in enumerate(starts):
        cells = "".join("%17.0f" % ((at[c] - at[p]) * 1e3) for p, c in zip(columns, columns[1:]))
        print("%-6s" % (n + 1) + cells + "%12.0f" % ((at["main window drawn"] - at["exec"]) * 1e3))
    cold = starts[0]["main window drawn"] - starts[0]["exec"]
    warm = statistics.median(at["main window drawn"] - at["exec"] for at in starts[1:]) if rounds > 1 else cold
    print("goal 1000 ms: cold %.0f ms, ratio %.3f; warm median %.0f ms, ratio %.3f" % (cold * 1e3, cold, warm * 1e3, warm))
    return 0


if __name__ == "__main__":
    sys.exit(main())
