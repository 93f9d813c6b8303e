#!/usr/bin/env python3
"""Checks that the include graph keeps its layers.

- No library (ovanti-*, zelmor-api, zelmor-shader, platform, halvo-host, video-in, video-avf, video-sck, video) includes the program.
- The program's wings are stacked, bottom first, as WINGS lists them: a
  module includes modules of its own wing and of the wings below, never of a
  wing above. Tests count as their module's.
- The program's modules include each other without cycles, so every module
  can be built and tested on the ones beneath it.

Prints each broken rule with the file and the include, and exits 1.
"""
import os
import re
import sys

# Bottom first. `cmd` (the commands) is the top and may include anything.
WINGS = ["shell", "beat", "osc", "setup", "midi", "takes", "live", "audio", "video", "api", "cmd"]

# Modules that link as one group, each naming the other: the strict
# configuration reader checks the input tables with the inputs module's own
# check, while the inputs module (and the mixes it crosses channels into)
# reads the configuration's rows. A cycle that leaves this group is a fault.
ONE_GROUP = {"setup/config", "setup/inputs", "setup/mixes"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"(ovanti-zelmor/[^"]+)"', re.M)


def sources(root, folder):
    for dirpath, _, files in os.walk(os.path.join(root, folder)):
        if "node_modules" in dirpath:
            continue
        for f in files:
            if f.endswith((".cpp", ".hpp", ".h")):
                yield os.path.join(dirpath, f)


def module_of(path):
    """('wing', 'wing/module') of a path under ovanti-zelmor/, or None for main.cpp."""
    parts = path.split("/")
    if len(parts) < 3:
        return None
    if parts[1] == "cmd":
        return "cmd", "cmd"
    if len(parts) < 4:
        return None
    return parts[1], parts[1] + "/" + parts[2]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    faults = []
    libraries = [d for d in os.listdir(root)
                 if os.path.isdir(os.path.join(root, d)) and (d.startswith("ovanti-") or d in ("zelmor-api", "zelmor-mesh", "zelmor-shader", "platform", "halvo-host", "video", "video-in", "video-avf", "video-sck"))
                 and d != "ovanti-zelmor"]
    for lib in sorted(libraries):
        for path in sources(root, lib):
            for inc in INCLUDE.findall(open(path, errors="replace").read()):
                faults.append(f"{os.path.relpath(path, root)}: a library includes the program: {inc}")

    present = sorted(d for d in os.listdir(os.path.join(root, "ovanti-zelmor"))
                     if os.path.isdir(os.path.join(root, "ovanti-zelmor", d)))
    for wing in present:
        if wing not in WINGS:
            faults.append(f"ovanti-zelmor/{wing}: a wing the stack does not place (add it to WINGS)")

    edges = {}
    for path in sources(root, "ovanti-zelmor"):
        rel = os.path.relpath(path, root)
        mine = module_of(rel)
        if mine is None:
            continue
        wing, module = mine
        for inc in INCLUDE.findall(open(path, errors="replace").read()):
            theirs = module_of(inc)
            if theirs is None:
                faults.append(f"{rel}: includes {inc}, which is no module's")
                continue
            their_wing, their_module = theirs
            if their_module == module:
                continue
            if their_wing in WINGS and wing in WINGS and WINGS.index(their_wing) > WINGS.index(wing):
                faults.append(f"{rel}: wing {wing} includes {inc} of wing {their_wing}, above it")
            edges.setdefault(module, {}).setdefault(their_module, rel)

    # Cycles among modules: a depth-first search that reports each back edge once.
    state = {}
    stack = []

    def visit(m):
        state[m] = 1
        stack.append(m)
        for n in sorted(edges.get(m, {})):
            if state.get(n) == 1:
                cycle = stack[stack.index(n):] + [n]
                if set(cycle) <= ONE_GROUP:
                    continue
                faults.append("modules include each other in a cycle: " + " -> ".join(cycle)
                              + f" ({edges[m][n]})")
            elif n not in state:
                visit(n)
        stack.pop()
        state[m] = 2

    for m in sorted(edges):
        if m not in state:
            visit(m)

    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} layering faults")
        return 1
    print("the include graph keeps its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
