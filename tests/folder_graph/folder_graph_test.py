#!/usr/bin/env python3
"""tools/folder-graph over small fixture trees: each case lays out a few units whose includes draw
one circle (or none), and the tool must exit 1 naming it (or 0 saying there is none).

  folder_graph_test.py TOOL WORK [CASE]
"""
import os
import shutil
import subprocess
import sys

# name: ({file: the headers it includes, or whole lines}, exit status, what the output must say)
CASES = {
    # Two top folders that include each other, unit by unit.
    "two_folders": ({"a/x.h": ["b/y.h"], "b/y.cpp": ["a/x.h"], "b/y.h": []}, 1,
                    "circle of folders ['a', 'b']"),
    # A nested folder that reaches back up into its parent, as gui/widgets once did into gui/.
    "nested_reaches_up": ({"gui/base.h": [], "gui/base.cpp": ["gui/widgets/spin.h"],
                           "gui/widgets/spin.h": ["gui/base.h"]}, 1,
                          "circle of folders ['gui', 'gui/widgets']"),
    # No unit circle and no circle of nested folders, but the top folders go round: a/p -> b,
    # b -> a/q (the old app -> engine -> platform -> linux -> app).
    "top_folders_only": ({"a/p/x.h": ["b/y.h"], "b/y.h": ["a/q/z.h"], "a/q/z.h": []}, 1,
                         "circle of folders ['a', 'b']"),
    # Units of two folders in one circle: named with every folder it spans.
    "units_across": ({"a/x.h": [], "a/x.cpp": ["b/y.h"], "b/y.h": [], "b/y.cpp": ["a/x.h"]}, 1,
                     "circle of 2 units across folders ['a', 'b']"),
    # Includes indented inside #if count as any other.
    "indented": ({"a/x.h": ['#if 1\n  #  include "b/y.h"\n#endif'], "b/y.h": ["a/x.h"]}, 1,
                 "circle of folders ['a', 'b']"),
    # A one-way stack, with a circle inside one folder (allowed) and tests that include everything.
    "one_way": ({"app/x.h": ["engine/y.h"], "engine/y.h": ["library/z.h"], "engine/y.cpp": ["engine/w.h"],
                 "engine/w.h": ["engine/y.h"], "library/z.h": [], "tests/t.cpp": ["app/x.h", "library/z.h"],
                 "library/z.cpp": ["tests/t.h"], "tests/t.h": []}, 0, "no circle"),
}


def lay_out(root, files):
    shutil.rmtree(root, ignore_errors=True)
    for path, includes in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            for target in includes:
                # A line of its own (starting with #) is written as it stands.
                f.write((target if target.startswith("#") else f'#include "{target}"') + "\n")

def main():
    tool, work = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or sorted(CASES)
    failed = 0
    for name in names:
        files, status, said = CASES[name]
        root = os.path.join(work, name)
        lay_out(root, files)
        run = subprocess.run([sys.executable, tool, "--root", root], capture_output=True, text=True)
        if run.returncode != status or said not in run.stdout:
            print(f"{name}: exit {run.returncode} (want {status}), want {said!r} in:\n{run.stdout}{run.stderr}")
            failed += 1
        else:
            print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
