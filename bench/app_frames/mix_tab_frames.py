"""The whole frame of the Mix tab in a running `app`, with 64 sounding inputs
(looping tone clips at 64 pitches), on a private Xvfb with Mesa's llvmpipe
drawing on two threads (LP_NUM_THREADS=2), in a private network namespace.

Over 10 s, after 10 s to settle, it reports the frames drawn and the
processor time per frame of the main thread (which lays out and submits the
frame), of llvmpipe's threads (which rasterise it) and of the whole process.
The frames are counted from the marks file, which the window writes once a
frame; writing it is part of the main thread's time, so a second run without
the marks file gives the main thread's load alone, per second. Reported,
never asserted.

    ZELMOR_BIN=build-rel/ovanti-zelmor/ovanti-zelmor python3 bench/app_frames/mix_tab_frames.py
"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))

import zelmor_e2e as e2e  # noqa: E402
from test_mix_edits import write_tone  # noqa: E402

INPUTS = 64
SETTLE_S = 10
MEASURED_S = 10


def cpu_ns(pid: int) -> dict[str, int]:
    """Nanoseconds run by each thread of `pid`, by kernel name (names summed)."""
    out: dict[str, int] = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            ran = int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        key = "main" if task.name == str(pid) else name
        out[key] = out.get(key, 0) + ran
    return out


def frames(marks: Path) -> int:
    return marks.read_bytes().count(b"\n") if marks.exists() else 0


def measure(home: e2e.Home, console: int, marks: Path | None) -> dict[str, float]:
    x = e2e.XServer("1440x900x24")
    try:
        env = {"LP_NUM_THREADS": "2", "LIBGL_ALWAYS_SOFTWARE": "1"}
        if marks:
            env["ZELMOR_UI_MARKS"] = str(marks)
        with e2e.AppHub(home, console, x, None, env=env) as app:
            app.wait_stdout(e2e.BANNER)
            x.until(lambda: x.windows_of("ovanti-zelmor"), 30)
            channels = [c for i in app.ctl("get_state")["inputs"] for c in i["channels"]]
            time.sleep(SETTLE_S)
            before, frames_before, at = cpu_ns(app.pid), frames(marks) if marks else 0, time.monotonic()
            time.sleep(MEASURED_S)
            after, frames_after, took = cpu_ns(app.pid), frames(marks) if marks else 0, time.monotonic() - at
            used = {k: (after.get(k, 0) - before.get(k, 0)) / 1e6 for k in after}
            return {
                "channels": len(channels),
                "seconds": took,
                "frames": frames_after - frames_before,
                "main_ms": used.get("main", 0),
                "llvmpipe_ms": sum(v for k, v in used.items() if k.startswith("llvmpipe")),
                "process_ms": sum(used.values()),
                "busiest": sorted(used.items(), key=lambda kv: -kv[1])[:6],
            }
    finally:
        x.close()


def main() -> None:
    e2e.isolate_network()
    e2e.program()
    home = e2e.Home()
    try:
        _, _, console = home.write_ports_config()
        (home.data / "ovanti-zelmor").mkdir(parents=True, exist_ok=True)
        (home.data / "ovanti-zelmor" / "setup.toml").write_text("shown = true\n")
        lines = ['format = 1\n[[input]]\nname = "local"\n']
        for i in range(INPUTS):
            clip = home.root / f"tone{i}.wav"
            write_tone(clip, 110 + 10 * i, 0.3, 2.0)
            lines.append(f'[[input.channel]]\nname = "tone{i}"\nkind = "audio"\nsource = "clip:{clip}"\n'
                         'bpm = 120.0\nbars = 1\n')
        (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "inputs" / "default.toml").write_text("".join(lines))
        marks = home.root / "marks.jsonl"
        runs = [measure(home, console, marks) for _ in range(3)]
        quiet = measure(home, console, None)
    finally:
        home.cleanup()
    print(f"Mix tab of a running app, {runs[0]['channels']} channels, llvmpipe on 2 threads, "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    for r in runs:
        n = max(r["frames"], 1)
        print(f"  {r['frames']} frames in {r['seconds']:.1f} s ({r['frames'] / r['seconds']:.1f}/s): per frame "
              f"main thread {r['main_ms'] / n:.2f} ms, llvmpipe {r['llvmpipe_ms'] / n:.2f} ms, "
              f"process {r['process_ms'] / n:.2f} ms")
    per = [r["main_ms"] / max(r["frames"], 1) for r in runs]
    print(f"  median main thread per frame {statistics.median(per):.2f} ms (spread {min(per):.2f}-{max(per):.2f})")
    print(f"  busiest threads of the last run (ms in 10 s): {runs[-1]['busiest']}")
    print(f"  without the marks file: main thread {quiet['main_ms'] / quiet['seconds'] / 10:.1f}% of a core, "
          f"llvmpipe {quiet['llvmpipe_ms'] / quiet['seconds'] / 10:.1f}%, process {quiet['process_ms'] / quiet['seconds'] / 10:.1f}%")


if __name__ == "__main__":
    main()
