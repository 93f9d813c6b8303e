#!/usr/bin/env python3
"""Checks that the libraries and the include graph keep their layers.

    check_layers.py ROOT LIBRARIES
    check_layers.py --graph ROOT LIBRARIES   (prints the graph block)

LIBRARIES is the list the configuration writes (tests/layers/CMakeLists.txt):
one library a line, its name, its folder and what it links, tab-separated.

- One folder, one library: no folder holds two libraries, nor lies inside
  another library's folder. A file belongs to the library whose folder holds
  it (its tests too).
- A folder is named by what it holds: no library's folder, nor a folder
  above it, is named as its parent (`midi/midi`).
- No library outside the program (`ovanti-zelmor/`) includes the program.
- The program's wings are stacked, bottom first, as WINGS lists them: a
  module includes modules of its own wing and of the wings below, never of a
  wing above. Tests count as their module's.
- A library includes only libraries it links, itself or through others
  (its tests and fuzz drivers take what their programs link); a library it
  loads at run time (`ZELMOR_LOADS`, `$<LOADS:…>` in the list) counts.
- No two libraries reach each other, through includes or links, round a
  cycle, so every library can be built and tested on the ones beneath it.
- The dependency graph in docs/architecture.md is the one the configuration
  made (the program's modules shown as the program).

Prints each broken rule with the file and the include, and exits 1.
"""
import os
import re
import sys

# Bottom first. `cmd` (the commands) is the top and may include anything.
WINGS = ["shell", "beat", "osc", "setup", "midi", "takes", "mesh", "live", "audio", "video", "control_plane", "gui", "cmd"]

PROGRAM = "ovanti-zelmor"
DOC = os.path.join("docs", "architecture.md")
GRAPH_HEADING = "## Dependency graph (libraries)"

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_libraries(path):
    """{name: (folder, [links])} from the configuration's list."""
    libraries = {}
    with open(path) as f:
        text = f.read()
    for line in text.splitlines():
        if not line.strip():
            continue
        name, folder, links = (line.split("\t") + ["", ""])[:3]
        libraries[name] = (folder.strip("/"), links.split())
    return libraries


def sources(root, folder):
    for dirpath, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if d != "node_modules" and not d.startswith("."))
        for f in sorted(files):
            if f.endswith((".cpp", ".hpp", ".h", ".c")):
                yield os.path.join(dirpath, f)


def inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def in_program(path):
    return inside(path, PROGRAM)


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


def external(link):
    """A link's name as the graph shows it: fmt::fmt is fmt, PkgConfig::X11 is
    X11, /usr/lib/libdns_sd.so is dns_sd."""
    if "::" in link:
        scope, name = link.split("::", 1)
        return name if scope == "PkgConfig" else scope
    base = os.path.basename(link)
    return re.sub(r"^lib|\.so.*$|\.a$", "", base)


def graph(libraries):
    """{node: (libraries it links, outside libraries)}, the program's modules
    as the program."""
    shown = {}
    for name, (folder, links) in libraries.items():
        node = PROGRAM if in_program(folder) else name
        deps, others = shown.setdefault(node, (set(), set()))
        for link in links:
            link = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", link)
            if link in libraries:
                target = PROGRAM if in_program(libraries[link][0]) else link
                if target != node:
                    deps.add(target)
            elif link and not link.startswith("$<"):
                others.add(external(link))
    return shown


def graph_lines(libraries, width=78):
    """The graph the doc shows: a library a line, after those it links (bottom
    first, then by name), long lines carried on indented."""
    shown = graph(libraries)
    placed, order = set(), []
    while len(order) < len(shown):
        ready = sorted(n for n, (deps, _) in shown.items()
                       if n not in placed and (deps & set(shown)) <= placed)
        if not ready:  # a cycle, which the check reports on its own
            ready = sorted(n for n in shown if n not in placed)
        placed.add(ready[0])
        order.append(ready[0])
    lines = []
    for node in order:
        deps, others = shown[node]
        words = sorted(deps) + ([f"({' '.join(sorted(others, key=str.lower))})"] if others else [])
        line = node + ":"
        for word in words:
            if len(line) + 1 + len(word) > width:
                lines.append(line)
                line = "   "
            line += " " + word
        lines.append(line)
    return lines


def parse_graph(lines):
    """{node: text of what it links} from graph lines, carried lines joined."""
    nodes = {}
    last = None
    for line in lines:
        if line.startswith(" ") and last is not None:
            nodes[last] += " " + line.strip()
        else:
            last, _, rest = line.partition(":")
            nodes[last] = rest.strip()
    return {n: " ".join(t.split()) for n, t in nodes.items()}


def doc_graph(root):
    """The lines of the doc's graph block, or None when the doc has none."""
    path = os.path.join(root, DOC)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        text = f.read()
    at = text.find(GRAPH_HEADING)
    if at < 0:
        return None
    rest = text[at + len(GRAPH_HEADING):]
    start = rest.find("```")
    end = rest.find("```", start + 3)
    if start < 0 or end < 0:
        return None
    return [l for l in rest[start + 3:end].splitlines() if l.strip()]


def find_cycles(edges, faults):
    """Reports each back edge of a depth-first search once."""
    state = {}
    stack = []

    def visit(m):
        state[m] = 1
        stack.append(m)
        for n in sorted(edges.get(m, {})):
            if state.get(n) == 1:
                cycle = stack[stack.index(n):] + [n]
                faults.append("libraries reach each other in a cycle: " + " -> ".join(cycle)
                              + f" ({edges[m][n]})")
            elif n not in state:
                visit(n)
        stack.pop()
        state[m] = 2

    sys.setrecursionlimit(10000)
    for m in sorted(edges):
        if m not in state:
            visit(m)


def check(root, libraries):
    faults = []

    # One folder, one library.
    by_folder = {}
    for name, (folder, _) in libraries.items():
        by_folder.setdefault(folder, []).append(name)
    for folder, names in sorted(by_folder.items()):
        if len(names) > 1:
            faults.append(f"{folder}: one folder holds the libraries {', '.join(sorted(names))}")
    for folder in sorted(by_folder):
        parts = folder.split("/")
        for at in range(1, len(parts)):
            if parts[at] == parts[at - 1]:
                faults.append(f"{'/'.join(parts[:at + 1])}: a folder named as its parent")
    folders = sorted(by_folder, key=len, reverse=True)
    for folder in folders:
        for outer in folders:
            if outer != folder and inside(folder, outer):
                faults.append(f"{folder}: a library's folder inside the folder of {', '.join(by_folder[outer])}")

    def owner(path):
        for folder in folders:
            if inside(path, folder):
                return by_folder[folder][0]
        return None

    # Includes between libraries, and the program's wings.
    edges = {}
    for name, (_, links) in libraries.items():
        for link in links:
            # A library loaded at run time counts as linked here: its includes
            # are the loader's to use, and it is as much a layer beneath.
            link = re.sub(r"^\$<(?:LINK_ONLY|LOADS):(.*)>$", r"\1", link)
            if link in libraries and link != name:
                edges.setdefault(name, {}).setdefault(link, f"{name} links {link}")

    reach = {}

    def linked(name):
        if name not in reach:
            reach[name] = set()
            for link in edges.get(name, {}):
                reach[name] |= {link} | linked(link)
        return reach[name]

    includes = {}
    scanned = sorted(set(folders) | {PROGRAM})
    for top in scanned:
        if any(inside(top, other) for other in scanned if other != top):
            continue
        for path in sources(root, top):
            rel = os.path.relpath(path, root)
            mine = owner(rel)
            with open(path, errors="replace") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                theirs = owner(inc)
                if in_program(inc) and not in_program(rel):
                    faults.append(f"{rel}: a library includes the program: {inc}")
                if mine and theirs and theirs != mine:
                    home = libraries[mine][0]
                    own_code = not re.match(r"(tests|fuzz)/", rel[len(home) + 1:])
                    if own_code and theirs not in linked(mine):
                        faults.append(f"{rel}: {mine} includes {inc} of {theirs}, which it does not link")
                    includes.setdefault(mine, {}).setdefault(theirs, f"{rel} includes {inc}")
                if in_program(rel) and in_program(inc):
                    wing_rule(rel, inc, faults)

    present = sorted(d for d in os.listdir(os.path.join(root, PROGRAM))
                     if os.path.isdir(os.path.join(root, PROGRAM, d)))
    for wing in present:
        if wing not in WINGS:
            faults.append(f"{PROGRAM}/{wing}: a wing the stack does not place (add it to WINGS)")

    for mine, theirs in includes.items():
        for their, why in theirs.items():
            edges.setdefault(mine, {}).setdefault(their, why)
    find_cycles(edges, faults)

    shown = doc_graph(root)
    want = graph_lines(libraries)
    if shown is None:
        faults.append(f"{DOC}: no graph block under '{GRAPH_HEADING}'")
    else:
        have, need = parse_graph(shown), parse_graph(want)
        wrong = [n for n in need if have.get(n) != need[n]] + [n for n in have if n not in need]
        if wrong:
            faults.append(f"{DOC}: the graph is not the configuration's at "
                          + ", ".join(wrong) + "; its block reads (check_layers.py --graph):\n"
                          + "\n".join(want))
    return faults


def wing_rule(rel, inc, faults):
    mine = module_of(rel)
    if mine is None:
        return
    theirs = module_of(inc)
    if theirs is None:
        faults.append(f"{rel}: includes {inc}, which is no module's")
        return
    wing, module = mine
    their_wing, their_module = theirs
    if their_module != module and their_wing in WINGS and wing in WINGS \
            and WINGS.index(their_wing) > WINGS.index(wing):
        faults.append(f"{rel}: wing {wing} includes {inc} of wing {their_wing}, above it")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--graph"] and len(args) == 3:
        print("\n".join(graph_lines(read_libraries(args[2]))))
        return 0
    if len(args) != 2:
        print("usage: check_layers.py [--graph] ROOT LIBRARIES", file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    faults = check(root, read_libraries(sys.argv[2]))
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} layering faults")
        return 1
    print("the include graph keeps its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
