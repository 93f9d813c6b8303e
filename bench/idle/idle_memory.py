"""What an idle hub holds: `ovanti-zelmor run` with no real devices
(ZELMOR_NO_REAL_IO=1) in a temporary home, inside a private network namespace
with only loopback, measured after it has idled a while. Prints one JSON
object: the resident and proportional totals (/proc/PID/smaps_rollup), the
threads, and the resident set by mapping (/proc/PID/smaps): the program's
code, read-only data and writable data, the pages of it the loader wrote,
the heap, other anonymous memory (thread stacks, arenas), and each shared
library. All sizes in MB.

    python3 idle_memory.py [--wait SECONDS] [--runs N] [--libraries K]

ZELMOR_BIN names the built hub. With several runs, each figure is the median.
The JSON object is one line, the last one printed.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))

from zelmor_e2e.netns import isolate_network  # noqa: E402
from zelmor_e2e.home import Home, environment  # noqa: E402
from zelmor_e2e.running import end  # noqa: E402

MB = 1024.0 * 1024.0


def by_mapping(pid: int, program: str) -> dict[str, float]:
    """Resident bytes of each kind of mapping, in MB."""
    rss: dict[str, int] = defaultdict(int)
    kind = "anonymous"
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split()
        if not head:
            continue
        if "-" in head[0] and not head[0].endswith(":"):
            perms = head[1]
            path = head[5] if len(head) > 5 else ""
            if path == program:
                kind = {"r-xp": "program code", "r--p": "program read-only data"}.get(perms, "program data")
            elif path == "[heap]":
                kind = "heap"
            elif path.startswith("[") or not path:
                kind = "anonymous" if path in ("", "[stack]") else path
            else:
                name = os.path.basename(path)
                kind = name.split(".so")[0] if ".so" in name else name
        elif head[0] == "Rss:":
            rss[kind] += int(head[1]) * 1024
        elif head[0] == "Anonymous:" and kind.startswith("program") and int(head[1]):
            # Pages of the program the loader wrote (relocations): its own copies.
            rss[kind] -= int(head[1]) * 1024
            rss["program written pages"] += int(head[1]) * 1024
    return {kind: value / MB for kind, value in rss.items()}


def rollup(pid: int) -> dict[str, float]:
    fields = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()[1:]:
        key, value = line.split(":", 1)
        fields[key] = int(value.split()[0]) * 1024 / MB
    return fields


def measured(program: str, home: Home, wait: float, measure, who: str = "idle"):
    """What `measure` reads of the hub's pid after it has run `wait` seconds in
    `home`; the hub is stopped after."""
    hub = subprocess.Popen([program, "run"], env=environment(home), cwd=home.work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(wait)
        if hub.poll() is not None:
            raise SystemExit(f"{who}: the hub stopped with {hub.returncode} before it was measured")
        return measure(hub.pid)
    finally:
        end(hub)


def one_run(program: str, wait: float) -> dict:
    def figures(pid: int) -> dict:
        totals = rollup(pid)
        return {
            "rss_mb": totals["Rss"],
            "pss_mb": totals["Pss"],
            "threads": len(os.listdir(f"/proc/{pid}/task")),
            "mappings_mb": by_mapping(pid, os.path.realpath(program)),
        }

    with Home() as home:
        return measured(program, home, wait, figures)


def median_of(runs: list[dict]) -> dict:
    kinds = sorted({kind for run in runs for kind in run["mappings_mb"]})
    mappings = {kind: statistics.median(run["mappings_mb"].get(kind, 0.0) for run in runs) for kind in kinds}
    return {
        "rss_mb": statistics.median(run["rss_mb"] for run in runs),
        "pss_mb": statistics.median(run["pss_mb"] for run in runs),
        "threads": statistics.median(run["threads"] for run in runs),
        "rss_runs_mb": [round(run["rss_mb"], 2) for run in runs],
        "mappings_mb": mappings,
    }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=8.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--libraries", type=int, default=12, help="the largest libraries named; the rest summed")
    args = parser.parse_args()
    program = os.environ.get("ZELMOR_BIN")
    if not program:
        raise SystemExit("idle: ZELMOR_BIN names the built hub")
    isolate_network()
    result = median_of([one_run(program, args.wait) for _ in range(args.runs)])
    own = ("program code", "program read-only data", "program data", "program written pages", "heap", "anonymous")
    libraries = sorted(((v, k) for k, v in result["mappings_mb"].items() if k not in own), reverse=True)
    shown = {kind: result["mappings_mb"].get(kind, 0.0) for kind in own}
    shown.update({k: v for v, k in libraries[:args.libraries]})
    shown["other libraries"] = sum(v for v, _ in libraries[args.libraries:])
    shown["libraries"] = len(libraries)
    result["mappings_mb"] = {k: round(v, 2) for k, v in shown.items()}
    result["rss_mb"] = round(result["rss_mb"], 2)
    result["pss_mb"] = round(result["pss_mb"], 2)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
