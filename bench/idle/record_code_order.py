"""Writes the list of functions an idle hub runs, for the optimised link to
place together (ovanti-zelmor/idle_code.order): the hub starts as
idle_memory.py starts it, under valgrind's callgrind, idles a while and stops;
every function of the program that ran is named once (mangled, sorted, so
that a new list differs from the old one only where the code did).

With --clip it writes the functions a video clip adds, placed after the idle
ones (ovanti-zelmor/clip_code.order): three hubs set up as
bench/clip_memory/clip_memory.py sets them, one with its video mix empty,
one with a 1280 × 720 clip playing in it, and one with its mix empty until
`ctl add_input` adds the clip; the functions only the last two ran, and the
idle list does not name.

    python3 record_code_order.py [--wait SECONDS] [--clip] [--out FILE]

ZELMOR_BIN names a built hub (an optimised one, so that the names are those
of the functions the compiler kept). A stale list is harmless: names that no
longer exist are skipped by the linker, and new functions follow the listed
ones in the usual order.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "clip_memory"))

import idle_memory  # noqa: E402
from clip_memory import make_clip, show  # noqa: E402
from idle_memory import Home, end, environment, isolate_network  # noqa: E402

ORDERS = Path(__file__).resolve().parent.parent.parent / "ovanti-zelmor"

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


def ran_in(program: str, wait: float, setup=lambda home: None, during=None) -> set[str]:
    """The functions of `program` that a hub in a home made by `setup` ran
    in `wait` seconds under callgrind; `during(home)` is called halfway."""
    with Home() as home:
        setup(home)
        profile = home.work / "callgrind.out"
        hub = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}",
                                "--dump-instr=no", "--compress-strings=yes", program, "run"],
                               env=environment(home), cwd=home.work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if during:
            time.sleep(wait / 2)
            during(home)
            time.sleep(wait / 2)
        else:
            time.sleep(wait)
        if hub.poll() is not None:
            raise SystemExit(f"record: the hub stopped with {hub.returncode} under valgrind")
        end(hub, timeout=120)
        profiles = sorted(home.work.glob("callgrind.out*"))
        if not profiles:
            raise SystemExit("record: callgrind wrote no profile")
        return set().union(*(functions_of(p, program) for p in profiles))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=40.0, help="seconds from the start (the hub is slow under valgrind)")
    parser.add_argument("--clip", action="store_true", help="the functions a clip playing in a video mix adds")
    parser.add_argument("--out", help="the list written (ovanti-zelmor/idle_code.order, or clip_code.order)")
    args = parser.parse_args()
    program = os.environ.get("ZELMOR_BIN")
    if not program:
        raise SystemExit("record: ZELMOR_BIN names the built hub")
    program = os.path.realpath(program)
    isolate_network()
    if args.clip:
        with tempfile.TemporaryDirectory(prefix="zelmor-record-clip-") as folder:
            clip = Path(folder) / "clip.mp4"
            make_clip(clip, "1280x720", 10)
            empty = ran_in(program, args.wait, lambda home: show(home, None))
            playing = ran_in(program, args.wait, lambda home: show(home, clip))

            def add(home: Home) -> None:
                # The slow hub may answer after ctl stops waiting: it runs the call all the same.
                subprocess.run([program, "ctl", "add_input",
                                json.dumps({"name": "loop", "kind": "video", "source": f"clip:{clip}"})],
                               env=environment(home), cwd=home.work, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

            added = ran_in(program, args.wait, lambda home: show(home, None), add)
        idle = set((ORDERS / "idle_code.order").read_text().split())
        ran = (playing | added) - empty - idle
    else:
        ran = ran_in(program, args.wait)
    out = Path(args.out or ORDERS / ("clip_code.order" if args.clip else "idle_code.order"))
    saving = out.with_name(out.name + ".new")
    saving.write_text("".join(f"{name}\n" for name in sorted(ran)))
    saving.replace(out)
    print(f"{len(ran)} functions in {out}")


if __name__ == "__main__":
    main()
