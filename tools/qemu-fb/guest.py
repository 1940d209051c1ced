#!/usr/bin/env python3
"""guest.py - boots a static program in a qemu guest of Debian's kernel and watches it.

Builds an initramfs (busybox-static, the program, its data, the modules it asks for), boots it,
waits for a marker on the serial console, takes PNG screenshots through QMP, sends keys and
mouse events, waits for the program to end and shuts the guest down. Called through ./run; the
kernel comes from ./install (./dev test runs it). Only the Python standard library is used.
"""
import argparse, ctypes, json, lzma, os, re, shlex, shutil, signal, socket, subprocess, sys, time, zlib, struct

HERE = os.path.dirname(os.path.abspath(__file__))
# Where ./install puts the kernel: extracted from Debian's package, with vgafix.ko among its modules.
KERNEL_ROOT = os.environ.get("TABULON_GUEST_KERNEL") or os.path.join(HERE, "..", "..", "build-guest", "kernel")

# fb presets: (kernel cmdline additions, modules to load, qemu display args)
PRESETS = {
    # built-in vesafb through the VESA BIOS (SeaBIOS + SeaVGABIOS), mode set by vga=
    "vesa8":   ("vga=0x301", [], ["-vga", "std"]),   # 640x480x8  (pseudocolor)
    "vesa15":  ("vga=0x310", [], ["-vga", "std"]),   # 640x480x15
    "vesa16":  ("vga=0x311", [], ["-vga", "std"]),   # 640x480x16
    "vesa24":  ("vga=0x312", [], ["-vga", "std"]),   # 640x480x24
    "vesa32":  ("vga=0x342", [], ["-vga", "std"]),   # 640x480x32 (SeaVGABIOS mode 0x142)
    "vesa32-1024": ("vga=0x344", [], ["-vga", "std"]),  # 1024x768x32 (mode 0x144)
    # DRM bochs driver with fbdev emulation (32 bpp XRGB8888), text mode at boot
    "bochs":   ("", ["bochs"], ["-vga", "std"]),
    "bochs-display": ("", ["bochs"], ["-vga", "none", "-device", "bochs-display"]),
    # 4-bit planar VGA 640x480: vga16fb only binds if the boot mode is BIOS mode 0x12
    # (vga=0x112 = 0x100 + BIOS mode); with vga=normal (text mode 3) it refuses silently
    # and (Linux 6.1 and 6.12 alike) only with vgafix.ko loaded first, see vgafix/vgafix.c;
    # ./install builds it into the kernel's modules
    "vga16":   ("vga=0x112", ["vgafix", "vga16fb"], ["-vga", "std"]),
    # old fbdev cirrus driver: 8/16/24/32 bpp switchable at run time (fbtest -bpp N)
    "cirrusfb": ("", ["cirrusfb"], ["-vga", "cirrus"]),
    # DRM cirrus driver (fbdev emulation)
    "cirrus-drm": ("", ["cirrus"], ["-vga", "cirrus"]),
}


def png_size(path):
    """(width, height) from a PNG's header."""
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def log(*a):
    print("[guest %7.2fs]" % (time.monotonic() - T0), *a, flush=True)


T0 = time.monotonic()


def ppm_to_png(ppm, png):
    """P6 PPM -> PNG with the standard library only."""
    frame = Frame.read(ppm)
    frame.write_png(png)
    return frame.width, frame.height


# The largest box a text caret blinks in: a text field's bar (a pixel or two wide, a line high) or
# the console's underline cursor (a character wide, two rows high).
CARET_WIDTH, CARET_HEIGHT = 10, 24


class Frame:
    """One picture of the screen as qemu's PPM gives it: width, height and the RGB bytes."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            data = f.read()
        # magic, width, height, maxval and one white space before the pixels (qemu writes no comments)
        head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
        w, h, pos = int(head.group(1)), int(head.group(2)), head.end()
        return Frame(w, h, data[pos:pos + w * h * 3])

    def row(self, y, x0=0, x1=None):
        start = (y * self.width + x0) * 3
        return self.pixels[start:start + ((self.width if x1 is None else x1) - x0) * 3]

    def rows_bytes(self, first):
        """The bytes of the rows from first (negative: from the bottom) to the last."""
        first = first % self.height
        return self.pixels[first * self.width * 3:]

    def crop(self, box):
        x0, y0, x1, y1 = box
        return b"".join(self.row(y, x0, x1) for y in range(y0, y1))

    def uniform(self, box):
        x0, y0, x1, y1 = box
        line = self.row(y0, x0, x1)
        return line == line[:3] * (x1 - x0) and all(self.row(y, x0, x1) == line for y in range(y0, y1))

    def write_png(self, path):
        w, h, pix = self.width, self.height, self.pixels
        raw = b"".join(b"\0" + pix[y * w * 3:(y + 1) * w * 3] for y in range(h))

        def chunk(t, d):
            c = struct.pack(">I", len(d)) + t + d
            return c + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def first_difference(a, b):
    """The first index where the equally long a and b differ (they do somewhere)."""
    lo, hi = 0, len(a)  # a[:lo] == b[:lo], a[:hi] != b[:hi]
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if a[:mid] == b[:mid]:
            lo = mid
        else:
            hi = mid
    return lo


def difference_box(a, b):
    """The box (x0, y0, x1, y1) of the pixels that differ between two pictures; None when none do,
    the whole picture when their sizes differ."""
    if (a.width, a.height) != (b.width, b.height):
        return (0, 0, max(a.width, b.width), max(a.height, b.height))
    if a.pixels == b.pixels:
        return None
    x0, y0, x1, y1 = a.width, None, 0, 0
    for y in range(a.height):
        ra, rb = a.row(y), b.row(y)
        if ra == rb:
            continue
        if y0 is None:
            y0 = y
        y1 = y + 1
        x0 = min(x0, first_difference(ra, rb) // 3)
        x1 = max(x1, a.width - first_difference(ra[::-1], rb[::-1]) // 3)
    return (x0, y0, x1, y1)


def caret_only(base, pictures):
    """True when each of pictures is base but for one caret-sized box, the same for all of them,
    whose contents take two looks at most: a text caret blinking, nothing else changed."""
    box = None
    for p in pictures:
        d = difference_box(base, p)
        if d is None:
            continue
        box = d if box is None else (min(box[0], d[0]), min(box[1], d[1]), max(box[2], d[2]), max(box[3], d[3]))
        if box[2] - box[0] > CARET_WIDTH or box[3] - box[1] > CARET_HEIGHT:
            return False
    if box is None:
        return True
    return len({p.crop(box) for p in [base] + list(pictures)}) <= 2


class QMP:
    def __init__(self, path, timeout=10):
        end = time.monotonic() + timeout
        while True:
            try:
                self.s = socket.socket(socket.AF_UNIX)
                self.s.connect(path)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.f = self.s.makefile("rwb", buffering=0)
        self._read()  # greeting
        self.cmd("qmp_capabilities")

    def _read(self):
        while True:
            line = self.f.readline()
            if not line:
                raise EOFError("QMP closed")
            msg = json.loads(line)
            if "event" in msg:
                continue
            return msg

    def cmd(self, name, **args):
        self.f.write(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        r = self._read()
        if "error" in r:
            raise RuntimeError("%s: %s" % (name, r["error"]))
        return r.get("return")

    def hmp(self, line):
        return self.cmd("human-monitor-command", **{"command-line": line})


def die_with_parent():
    """The guest ends with this process, even when a test's timeout kills it outright."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def build_initramfs(a, out):
    root = os.path.join(out, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "sbin", "etc", "proc", "sys", "dev", "tmp", "app", "lib/modules"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy2(a.busybox, os.path.join(root, "bin/busybox"))
    os.symlink("busybox", os.path.join(root, "bin/sh"))
    shutil.copy2(os.path.join(HERE, "init.sh"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    # program + data files into /app
    prog = os.path.basename(a.binary)
    shutil.copy2(a.binary, os.path.join(root, "app", prog))
    if a.pointer:
        shutil.copy2(a.pointer, os.path.join(root, "app", "pointer_relay"))
    for d in a.data:
        src, _, dst = d.partition(":")
        dst = os.path.join(root, "app", dst or os.path.basename(src.rstrip("/")))
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        (shutil.copytree if os.path.isdir(src) else shutil.copy2)(src, dst)
    # kernel modules (+ their dependencies) resolved with the host's modprobe
    kver = a.kver
    mods = set()
    extra_names = {os.path.basename(k)[:-3] for k in a.extra_ko}
    for m in a.modules:
        if m in extra_names:
            continue
        r = subprocess.run(["/sbin/modprobe", "-S", kver, "-d", a.kroot, "--show-depends", m],
                           capture_output=True, text=True)
        if r.returncode:
            sys.exit("module %s: %s" % (m, r.stderr.strip()))
        for line in r.stdout.splitlines():
            if line.startswith("insmod "):
                mods.add(line.split()[1])
    mdir = os.path.join(a.kroot, "lib/modules", kver)
    for p in mods:
        rel = os.path.relpath(p, a.kroot)
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        if p.endswith(".xz"):  # 6.12 debs ship .ko.xz; busybox modprobe wants plain .ko
            with lzma.open(p) as fi, open(os.path.join(root, rel[:-3]), "wb") as fo:
                shutil.copyfileobj(fi, fo)
        else:
            shutil.copy2(p, os.path.join(root, rel))
    os.makedirs(os.path.join(root, "lib/modules", kver, "extra"), exist_ok=True)
    for ko in a.extra_ko:  # out-of-tree modules a caller brings
        shutil.copy2(ko, os.path.join(root, "lib/modules", kver, "extra", os.path.basename(ko)))
    for f in ("modules.order", "modules.builtin", "modules.builtin.modinfo"):
        if os.path.exists(os.path.join(mdir, f)):
            shutil.copy2(os.path.join(mdir, f), os.path.join(root, "lib/modules", kver, f))
    subprocess.run(["/sbin/depmod", "-b", root, kver], check=True)
    cmd = a.cmd or ("/app/" + prog + (" " + a.args if a.args else ""))
    with open(os.path.join(root, "etc/guest.conf"), "w") as f:
        f.write("GUEST_MODULES=%s\nGUEST_CMD=%s\nGUEST_DMESG=%s\nGUEST_POINTER=%s\n" % (
            shlex.quote(" ".join(a.modules)), shlex.quote(cmd), "1" if a.dmesg else "0", "1" if a.pointer else ""))
    img = os.path.join(out, "initramfs.cpio")
    with open(img, "wb") as f:
        subprocess.run("find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0",
                       shell=True, cwd=root, stdout=f, check=True)
    return img


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("binary", help="static program under test (copied to /app)")
    p.add_argument("data", nargs="*", help="extra files/dirs for /app (SRC or SRC:DEST relative to /app)")
    p.add_argument("--args", default="", help="arguments of the program")
    p.add_argument("--cmd", help="full shell command to run instead of /app/BINARY ARGS")
    p.add_argument("--preset", default="vesa32", help="fb setup: " + ", ".join(PRESETS))
    p.add_argument("--extra-ko", action="append", default=[], help="out-of-tree module file to put in the initramfs (repeatable)")
    p.add_argument("--append", default="", help="extra kernel command line")
    p.add_argument("--modules", default=None, help="modules to load (comma list; overrides the preset's)")
    p.add_argument("--qemu-args", default="", help="extra qemu arguments (overrides preset display args if it has -vga/-device)")
    p.add_argument("--keys", default="", help="space separated actions after the marker: HMP sendkey combos "
                   "(a, ret, ctrl-alt-f2, shift-a), shot:NAME, wait:TEXT (on the serial console, after the last "
                   "one waited for), steady:NAME (shot:NAME once the screen has been alike for a second over three "
                   "pictures, a text caret's blinking not counted as a change), settled:NAME (the same once the "
                   "screen also differs from the last picture before it: what the keys before it changed, drawn "
                   "whole), shown:NAME:REF:X0,Y0,X1,Y1 (shot:NAME once the box is of one colour and unlike the "
                   "earlier shot REF's there: a window's plain face come up), gone:NAME:REF:X0,Y0,X1,Y1 (shot:NAME "
                   "once the box no longer shows what shot REF showed there and the screen is steady), "
                   "reading:NAME:WORD (shot:NAME once the screen is steady with WORD on it, as tesseract reads it), "
                   "sleep:SECS (only where the time itself is what is tested), "
                   "mouse:DX,DY, button:N (HMP mouse_button bitmask), hmp:CMD_WITH_UNDERSCORES_FOR_SPACES, "
                   "qmp:COMMAND or qmp:COMMAND:JSON_ARGUMENTS_WITHOUT_SPACES (device_del, device_add, blockdev-add), "
                   "copy:HOST_FILE:HOST_COPY (a disk image as the host has it at that moment), "
                   "changed:NAME:REF:ROWS:SECS and restored:NAME:REF:ROWS:SECS (shot:NAME, taken again until its "
                   "bottom ROWS rows differ from, or equal, those of the earlier shot REF, for at most SECS); with --pointer: "
                   "point:X,Y and click:X,Y (screen pixels), clickword:WORD (left click on the middle of the "
                   "first WORD tesseract reads on the screen). Every wait ends at the run's deadline (--timeout) "
                   "at the latest: the run then fails saying what it waited for, the last picture saved as NAME.png")
    p.add_argument("--pointer", help="pointer_relay binary: the guest gets a tablet and the relay as its console "
                   "mouse server, so the pointer goes exactly where point:, click: and clickword: say")
    p.add_argument("--marker", default="ready", help="serial text meaning 'program is up' (default: ready)")
    p.add_argument("--end-marker", default="guest: exit=", help="serial text meaning 'done' after the keys")
    p.add_argument("--expect", action="append", default=[], help="text that must appear in the serial log (repeatable)")
    p.add_argument("--timeout", type=float, default=60, help="whole-run timeout in seconds")
    p.add_argument("--settle", type=float, default=0.3, help="seconds between marker and first screenshot")
    p.add_argument("--key-delay", type=float, default=0.15, help="seconds between key actions")
    p.add_argument("--out", required=True, help="output dir")
    p.add_argument("--accel", default=os.environ.get("TABULON_GUEST_ACCEL", "tcg"), choices=["kvm", "tcg"],
                   help="default tcg: on this host /dev/kvm opens but a nested KVM guest never gets out of "
                   "the kernel decompressor (and -cpu host dies on MSR 0x10a)")
    p.add_argument("--mem", default="512")
    p.add_argument("--dmesg", action="store_true", help="print dmesg on the serial log before the program")
    p.add_argument("--kroot", default=KERNEL_ROOT, help="extracted kernel package (default: where ./install puts it)")
    p.add_argument("--kver", default=None)
    p.add_argument("--busybox", default="/bin/busybox")
    a = p.parse_args()

    # A missing piece fails the run: the tests that boot a guest never pass for want of one.
    mods_root = os.path.join(a.kroot, "lib/modules")
    if not os.path.isdir(mods_root) or not os.listdir(mods_root):
        sys.exit("no guest kernel in %s: run %s (./dev test does)" % (a.kroot, os.path.join(HERE, "install")))
    if shutil.which("qemu-system-x86_64") is None:
        sys.exit("qemu-system-x86_64 is not installed: run ./dev test or apt-get install qemu-system-x86")
    if a.kver is None:
        a.kver = sorted(os.listdir(mods_root))[-1]
    vmlinuz = os.path.join(a.kroot, "boot", "vmlinuz-" + a.kver)
    if a.preset not in PRESETS:
        sys.exit("unknown preset %s" % a.preset)
    pre_append, pre_mods, display = PRESETS[a.preset]
    a.modules = [m for m in (a.modules.split(",") if a.modules is not None else pre_mods) if m]
    a.modules += ["psmouse"]  # PS/2 mouse -> /dev/input/mice (mousedev is built in)
    extra = shlex.split(a.qemu_args)
    if "-vga" in extra or "-device" in extra:
        display = []
    if a.pointer:
        # Absolute positions from the host; the relay repeats them as the mouse server would.
        a.modules += ["virtio_pci", "virtio_input", "evdev"]
        extra += ["-device", "virtio-tablet-pci,id=tablet"]
    out = a.out
    os.makedirs(out, exist_ok=True)
    res = {"preset": a.preset, "out": out}

    img = build_initramfs(a, out)
    log("initramfs %s (%d KiB)" % (img, os.path.getsize(img) // 1024))

    kvm = a.accel == "kvm"
    serial = os.path.join(out, "serial.log")
    qmp_path = os.path.join(out, "qmp.sock")
    hmp_path = os.path.join(out, "hmp.sock")
    for s in (qmp_path, hmp_path):
        if os.path.exists(s):
            os.unlink(s)
    append = "console=ttyS0 panic=-1 quiet loglevel=4 %s %s" % (pre_append, a.append)
    qemu = ["qemu-system-x86_64", "-nodefaults", "-no-user-config",
            "-accel", "kvm" if kvm else "tcg", "-cpu", "host,-arch-capabilities" if kvm else "max",
            "-m", a.mem, "-smp", "1", "-no-reboot",
            "-kernel", vmlinuz, "-initrd", img, "-append", append.strip(),
            "-display", "none", *display,
            "-serial", "file:" + serial,
            "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
            "-monitor", "unix:%s,server=on,wait=off" % hmp_path,
            *extra]
    with open(os.path.join(out, "qemu-cmdline.txt"), "w") as f:
        f.write(shlex.join(qemu) + "\n")
    log("qemu:", shlex.join(qemu))
    open(serial, "w").close()
    t_boot = time.monotonic()
    qp = subprocess.Popen(qemu, stdout=open(os.path.join(out, "qemu.out"), "w"), stderr=subprocess.STDOUT,
                          preexec_fn=die_with_parent)
    deadline = t_boot + a.timeout
    ok = True
    try:
        q = QMP(qmp_path)

        def serial_text():
            with open(serial, "rb") as f:
                return f.read().decode("utf-8", "replace")

        def wait_for(text, start=0):
            while time.monotonic() < deadline:
                s = serial_text()
                i = s.find(text, start)
                if i >= 0:
                    return i + len(text)
                if qp.poll() is not None:
                    raise RuntimeError("qemu exited (rc=%s) before %r" % (qp.returncode, text))
                time.sleep(0.05)
            try:
                screen = "the screen is " + shot("waiting")
            except (RuntimeError, OSError, EOFError) as e:  # a guest without a display
                screen = "no picture of the screen (%s)" % e
            raise TimeoutError("waited in vain for %r on the serial console: %s" % (text, screen))

        nshot = [0]
        frames = {}  # shot name -> the picture polled or taken under that name, as a Frame
        last = [None]  # the last picture taken of the screen, whatever for

        def grab(name):
            """The screen as it is now, as raw pixels (qemu's PPM: comparing them needs no decoding);
            kept in OUT/NAME.ppm until the step's shot is saved."""
            ppm = os.path.join(out, name + ".ppm")
            q.cmd("screendump", filename=ppm)
            f = Frame.read(ppm)
            last[0] = f
            return f

        def shot(name=None, frame=None):
            """OUT/NAME.png of the screen; with frame, that picture instead (a poll that gave up saves
            the last one it saw)."""
            nshot[0] += 1
            name = name or "shot%d" % nshot[0]
            png = os.path.join(out, name + ".png")
            ppm = os.path.join(out, name + ".ppm")
            if frame is not None:
                frames[name] = frame
                frame.write_png(png)
            else:
                frames[name] = grab(name)
                try:
                    q.cmd("screendump", filename=png, format="png")
                except RuntimeError:  # qemu without png support: go through ppm
                    ppm_to_png(ppm, png)
            if os.path.exists(ppm):
                os.unlink(ppm)
            log("screenshot", png)
            res.setdefault("screenshots", []).append(png)
            return png

        def poll(name, what, done):
            """Pictures of the screen every third of a second until done(picture) says the step is
            there, then the shot name; at the run's deadline the last picture is saved as name and
            the run fails saying what it waited for."""
            while True:
                f = grab(name)
                if done(f):
                    shot(name)
                    frames[name] = f  # what was judged, whatever a caret did since
                    return f
                if time.monotonic() >= deadline:
                    shot(name, f)
                    raise TimeoutError("waited in vain for %s (shot %s): the last picture is %s"
                                       % (what, name, os.path.join(out, name + ".png")))
                time.sleep(0.33)

        def steady_test(changed_from):
            """done() of a poll for a screen that has stopped changing: alike for a second over three
            pictures or more (a program that draws a step in parts leaves no such pause inside a
            step), where a text caret's blinking is no change: pictures that differ only inside one
            caret-sized box whose contents take two looks at most are alike. With changed_from, the
            screen must also be unlike that earlier picture, by more than a caret (the keys just sent
            may not have reached the program yet)."""
            looks = []  # the different pictures alike with looks[0] (a blinking caret gives two)
            count, since = [0], [0.0]

            def done(f):
                if looks and caret_only(looks[0], looks[1:] + [f]):
                    count[0] += 1
                    if all(f.pixels != p.pixels for p in looks):
                        looks.append(f)
                else:
                    looks[:] = [f]
                    count[0], since[0] = 1, time.monotonic()
                if changed_from is not None and caret_only(changed_from, [f]):
                    return False
                return count[0] >= 3 and time.monotonic() - since[0] >= 1
            return done

        def shot_steady(name, changed):
            before = last[0] if changed else None
            poll(name, "the screen to stop changing%s" % (" on a picture unlike the one before" if changed else ""),
                 steady_test(before))

        def shot_until(name, ref, rows, secs, differ):
            """shot(name) again and again until its bottom rows differ from (or equal) the earlier shot
            ref's, or secs have gone: a loaded host answers a console switch late, and the last shot
            taken is what the caller judges."""
            want = frames[ref].rows_bytes(-rows)
            until = time.monotonic() + secs
            while True:
                got = grab(name)
                if (got.rows_bytes(-rows) != want) == differ:
                    shot(name, got)
                    return True
                if time.monotonic() >= until:
                    shot(name, got)
                    log("shot %s: still %s shot %s after %ss" % (name, "as" if differ else "unlike", ref, secs))
                    return False
                time.sleep(0.5)

        def shown(name, ref, box):
            """shot(name) once the box is of one colour and unlike the earlier shot ref's there: a
            window's plain face (a title bar's end) come up where ref showed something else."""
            before = frames[ref].crop(box)
            poll(name, "one colour in %s, unlike shot %s there" % (box, ref),
                 lambda f: f.crop(box) != before and f.uniform(box))

        def gone(name, ref, box):
            """shot(name) once the box no longer shows what the earlier shot ref showed there (a
            window it showed has closed) and then the screen has stopped changing."""
            before = frames[ref].crop(box)
            away = [False]
            settle = steady_test(None)

            def done(f):
                away[0] = away[0] or f.crop(box) != before
                return settle(f) and away[0] and f.crop(box) != before
            poll(name, "what shot %s showed in %s to go, then the screen to stop changing" % (ref, box), done)

        def read_words(png):
            """(word, (x, y) of its middle) of each word tesseract reads on a picture, at three times
            its size (where the small text of dialogs comes out whole), on one thread (its threads
            wait for each other for minutes on a busy host)."""
            big = png[:-4] + "-x3.png"
            subprocess.run(["convert", png, "-scale", "300%", big], check=True)
            tsv = subprocess.run(["tesseract", big, "-", "tsv"], capture_output=True, text=True, check=True,
                                 env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
            found = []
            for line in tsv.splitlines()[1:]:
                f = line.split("\t")
                if len(f) == 12 and f[11].strip():
                    left, top, w, h = (int(v) / 3 for v in f[6:10])
                    found.append((f[11].strip(), (round(left + w / 2), round(top + h / 2))))
            return found

        def shot_reading(name, word):
            """shot(name) once the screen has stopped changing with word on it, as tesseract reads it:
            a question is there to be answered."""
            settle = steady_test(None)
            seen = [None]

            def done(f):
                if not settle(f):
                    return False
                if seen[0] is not None and caret_only(seen[0], [f]):
                    return False  # read already, without the word
                seen[0] = f
                png = os.path.join(out, name + "-reading.png")
                f.write_png(png)
                return any(w == word for w, _ in read_words(png))
            poll(name, "the word %r on the screen" % word, done)

        def point(x, y, buttons=()):
            """The tablet at pixel (x, y) of the screen the last screenshot showed, then the button
            changes, each a report of its own."""
            width, height = png_size(res["screenshots"][-1])
            abs_max = 0x7FFF  # qemu's range of an absolute axis
            # No device named: qemu refuses one that is not bound to a display, and the tablet is the
            # only absolute pointer, the active one once the guest's driver has taken it.
            q.cmd("input-send-event", events=[
                {"type": "abs", "data": {"axis": "x", "value": round(x * abs_max / (width - 1))}},
                {"type": "abs", "data": {"axis": "y", "value": round(y * abs_max / (height - 1))}}])
            for down in buttons:
                time.sleep(0.2)
                q.cmd("input-send-event", events=[{"type": "btn", "data": {"down": down, "button": "left"}}])

        def find_word(word):
            """The middle (x, y) of the first word read as word on a fresh screenshot."""
            png = shot("find-" + word)
            for w, middle in read_words(png):
                if w == word:
                    return middle
            raise RuntimeError("no word %r on the screen (%s)" % (word, png))

        pos = wait_for(a.marker)
        t_ready = time.monotonic()
        res["boot_to_marker_s"] = round(t_ready - t_boot, 2)
        log("marker %r after %.2fs" % (a.marker, t_ready - t_boot))
        time.sleep(a.settle)
        if a.pointer:
            log("pointers:", q.hmp("info mice").strip().replace("\r\n", "; "))
        shot("ready")
        for act in a.keys.split():
            kind, _, arg = act.partition(":")
            if kind == "sleep":
                time.sleep(float(arg))
            elif kind == "shot":
                shot(arg or None)
            elif kind in ("steady", "settled"):
                shot_steady(arg or "shot%d" % (nshot[0] + 1), kind == "settled")
            elif kind in ("shown", "gone"):
                name, ref, box = arg.split(":")
                (shown if kind == "shown" else gone)(name, ref, tuple(int(v) for v in box.split(",")))
            elif kind == "reading":
                name, word = arg.split(":")
                shot_reading(name, word)
            elif kind == "wait":
                pos = wait_for(arg.replace("_", " "), pos)
            elif kind in ("changed", "restored"):
                name, ref, rows, secs = arg.split(":")
                shot_until(name, ref, int(rows), float(secs), kind == "changed")
            elif kind == "mouse":
                dx, dy = arg.split(",")
                q.hmp("mouse_move %s %s" % (dx, dy))
            elif kind == "button":
                q.hmp("mouse_button %s" % arg)
            elif kind == "hmp":
                log("hmp", q.hmp(arg.replace("_", " ")).strip())
            elif kind in ("point", "click"):
                x, y = (int(v) for v in arg.split(","))
                point(x, y, (True, False) if kind == "click" else ())
            elif kind == "clickword":
                x, y = find_word(arg)
                log("clicking %r at %d,%d" % (arg, x, y))
                point(x, y, (True, False))
            elif kind == "copy":
                source, _, dest = arg.partition(":")
                shutil.copyfile(source, dest)
                log("copied", source, "to", dest)
            elif kind == "qmp":
                name, _, args = arg.partition(":")
                log("qmp", name, q.cmd(name, **(json.loads(args) if args else {})))
            else:
                r = q.hmp("sendkey " + act)
                if r.strip():
                    raise RuntimeError("sendkey %s: %s" % (act, r.strip()))
            time.sleep(a.key_delay)
        if a.end_marker:
            try:
                wait_for(a.end_marker, pos)
            except TimeoutError as e:
                log(str(e)); ok = False
        res["marker_to_end_s"] = round(time.monotonic() - t_ready, 2)
        try:
            q.cmd("quit")
        except (EOFError, OSError, RuntimeError):
            pass
    except Exception as e:
        log("ERROR:", e)
        ok = False
    finally:
        try:
            qp.wait(timeout=5)
        except subprocess.TimeoutExpired:
            qp.kill(); qp.wait()
    res["total_s"] = round(time.monotonic() - T0, 2)
    text = open(serial, "rb").read().decode("utf-8", "replace")
    for e in a.expect:
        if e.replace("\\n", "\n") not in text:
            log("MISSING expected text %r" % e)
            ok = False
    res["ok"] = ok
    res["accel"] = "kvm" if kvm else "tcg"
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(res, f, indent=1)
    log("serial log %s:" % serial)
    sys.stdout.write("".join("  | " + l + "\n" for l in text.splitlines()[-60:]))
    log("result:", json.dumps(res))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
