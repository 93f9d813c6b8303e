"""Writes the list of functions an idle hub runs, for the optimised link to
place together (ovanti-zelmor/idle_code.order): the hub starts as
idle_memory.py starts it, under valgrind's callgrind, idles a while and stops;
every function of the program that ran is named once (mangled, sorted, so
that a new list differs from the old one only where the code did).

    python3 record_code_order.py [--wait SECONDS] [--out FILE]

ZELMOR_BIN names a built hub (an optimised one, so that the names are those
of the functions the compiler kept). A stale list is harmless: names that no
longer exist are skipped by the linker, and new functions follow the listed
ones in the usual order.
"""

import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import idle_memory  # noqa: E402
from idle_memory import Home, end, environment, isolate_network  # noqa: E402

# A compressed name is given once as "(id) name" and later as "(id)".
NAMED = re.compile(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$")


def functions_of(profile: Path, program: str) -> set[str]:
    """The functions of `program` that ran, from a callgrind profile."""
    names: dict[tuple[str, str], str] = {}
    ran: set[str] = set()
    ob = cob = None
    for line in profile.read_text(errors="replace").splitlines():
        match = NAMED.match(line)
        if not match:
            if line.startswith("calls="):
                cob = None
            continue
        key, number, name = match.groups()
        space = "ob" if key in ("ob", "cob") else "fn"
        if name is not None:
            names[(space, number)] = name
        name = names.get((space, number), "")
        if key == "ob":
            ob, cob = name, None
        elif key == "cob":
            cob = name
        elif (cob if key == "cfn" else ob) == program:
            ran.add(name)
    # Callgrind's own names ("(below main)", "0x…" for code without a symbol) are no symbols.
    return {name for name in ran if name and not name.startswith(("0x", "(")) and " " not in name}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=40.0, help="seconds from the start (the hub is slow under valgrind)")
    parser.add_argument("--out", default=str(Path(__file__).resolve().parent.parent.parent / "ovanti-zelmor" / "idle_code.order"))
    args = parser.parse_args()
    program = os.environ.get("ZELMOR_BIN")
    if not program:
        raise SystemExit("record: ZELMOR_BIN names the built hub")
    program = os.path.realpath(program)
    isolate_network()
    with Home() as home:
        profile = home.work / "callgrind.out"
        hub = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}",
                                "--dump-instr=no", "--compress-strings=yes", program, "run"],
                               env=environment(home), cwd=home.work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        time.sleep(args.wait)
        if hub.poll() is not None:
            raise SystemExit(f"record: the hub stopped with {hub.returncode} under valgrind")
        end(hub, timeout=120)
        profiles = sorted(home.work.glob("callgrind.out*"))
        if not profiles:
            raise SystemExit("record: callgrind wrote no profile")
        ran = set().union(*(functions_of(p, program) for p in profiles))
    out = Path(args.out)
    saving = out.with_name(out.name + ".new")
    saving.write_text("".join(f"{name}\n" for name in sorted(ran)))
    saving.replace(out)
    print(f"{len(ran)} functions in {out}")


if __name__ == "__main__":
    main()
