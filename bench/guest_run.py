"""The folder of one benchmark's guest run: made in the temporary folder and removed when the run
ends, however it ends (its figure printed, a failure, Ctrl+C, or SIGTERM / SIGHUP from a timeout or
a closed terminal), so a run leaves nothing behind. A failed run's report quotes its logs, since
the folder that held them is gone.

Imported by the *_qemu.py benchmarks; standard library only.
"""
import contextlib
import os
import signal
import sys
import tempfile


@contextlib.contextmanager
def run_folder(prefix):
    def ended(number, _frame):
        # Unwinds like any error: the guest harness started under subprocess is killed and
        # waited for, then the folder goes.
        sys.exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, ended)
    with tempfile.TemporaryDirectory(prefix=prefix) as out:
        yield out


def tail(path, lines=40):
    """The last lines of a log as one text ("(no PATH)" when the run never wrote it)."""
    if not os.path.exists(path):
        return "(no %s)\n" % os.path.basename(path)
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])
