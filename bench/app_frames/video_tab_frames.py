"""What the Video tab of a running `app` costs the processor, with eight
clips playing in the video mix "wall" that the output "stage" shows (one
358×202 clip first, seven 640×360 after it), on a private Xvfb, the engine
on lavapipe and the window on Mesa's llvmpipe, in a private network
namespace.

For each setting of llvmpipe's threads (Mesa's default of one a core, and
LP_NUM_THREADS=2) one hub is started; after 8 s to settle on each tab it
measures 10 s of the Mix tab and then of the Video tab: the process's
processor time as a share of one core, the frames the window drew a second
(from its marks file) and the pictures the engine rendered a second, and the
threads that took the most. Reported, never asserted.

    ZELMOR_BIN=build-bench/ovanti-zelmor/ovanti-zelmor python3 bench/app_frames/video_tab_frames.py
"""

import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))

import zelmor_e2e as e2e  # noqa: E402
from mix_tab_frames import cpu_ns, frames  # noqa: E402
from test_video_gpu import lavapipe  # noqa: E402

CLIPS = 8
SETTLE_S = 8
MEASURED_S = 10
TABS = {"Mix": "ctrl+1", "Video": "ctrl+5"}


def write_show(home: e2e.Home) -> None:
    lines = ['format = 1\n[[input]]\nname = "local"\n']
    ids = []
    for i in range(CLIPS):
        clip = home.root / f"clip{i}.mp4"
        size = "358x202" if i == 0 else "640x360"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={size}:rate=30:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        str(clip)], check=True)
        lines.append(f'[[input.channel]]\nname = "clip{i}"\nkind = "video"\nsource = "clip:{clip}"\n'
                     'bpm = 120.0\nbars = 2\n')
        ids.append(f'"local\u00b7clip{i}"')
    (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
    (home.config_dir / "inputs" / "default.toml").write_text("".join(lines))
    (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
    (home.config_dir / "outputs" / "default.toml").write_text('format = 1\n\n[[video]]\nname = "stage"\n')
    routing = home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
    routing.mkdir(parents=True, exist_ok=True)
    (routing / "routing.toml").write_text(f'format = 1\n[[mix]]\nname = "wall"\nkind = "video"\n'
                                          f'inputs = [{", ".join(ids)}]\n[[video]]\nname = "stage"\nmix = "wall"\n')


def engine_frames(app: e2e.AppHub) -> int:
    return int(app.ctl("list_shaders").get("engine", {}).get("frames", 0))


def measure(home: e2e.Home, console: int, driver: str, threads: str | None) -> dict[str, dict]:
    x = e2e.XServer("1440x900x24")
    marks = home.root / "marks.jsonl"
    env = {"VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver, "LIBGL_ALWAYS_SOFTWARE": "1",
           "ZELMOR_UI_MARKS": str(marks), "LP_NUM_THREADS": threads}
    out: dict[str, dict] = {}
    try:
        with e2e.AppHub(home, console, x, None, env=env) as app:
            app.wait_stdout(e2e.BANNER)
            x.until(lambda: x.windows_of("ovanti-zelmor"), 30)
            (window,) = x.windows_of("ovanti-zelmor")
            for tab, key in TABS.items():
                # Held over a few frames, again until the tab's body is drawn.
                def shown() -> bool:
                    x.tool(["xdotool", "windowactivate", "--sync", window, "keydown", key, "sleep", "0.3",
                            "keyup", key])
                    return x.until(lambda: f'"body:{tab}"' in marks.read_text(errors="replace")[-50000:], 3)
                if not x.until(shown, 30):
                    raise SystemExit(f"the {tab} tab was not drawn")
                time.sleep(SETTLE_S)
                before, drawn, rendered, at = cpu_ns(app.pid), frames(marks), engine_frames(app), time.monotonic()
                time.sleep(MEASURED_S)
                after, took = cpu_ns(app.pid), time.monotonic() - at
                used = {k: (after.get(k, 0) - before.get(k, 0)) / 1e9 / took for k in after}
                out[tab] = {"cores": sum(used.values()),
                            "frames": (frames(marks) - drawn) / took,
                            "rendered": (engine_frames(app) - rendered) / took,
                            "rasterisers": sum(v for k, v in used.items() if k.startswith("llvmpipe")),
                            "busiest": sorted(((k, round(v, 2)) for k, v in used.items()), key=lambda kv: -kv[1])[:6]}
    finally:
        x.close()
    return out


def main() -> None:
    e2e.isolate_network()
    e2e.program()
    driver = lavapipe()
    if driver is None:
        raise SystemExit("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
    home = e2e.Home()
    try:
        _, _, console = home.write_ports_config()
        (home.data / "ovanti-zelmor").mkdir(parents=True, exist_ok=True)
        (home.data / "ovanti-zelmor" / "setup.toml").write_text("shown = true\n")
        write_show(home)
        runs = {threads or "default": measure(home, console, driver, threads) for threads in (None, "2")}
    finally:
        home.cleanup()
    print(f"Mix and Video tabs of a running app, {CLIPS} clips in the shown mix, lavapipe and llvmpipe, "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    for threads, tabs in runs.items():
        for tab, r in tabs.items():
            print(f"  llvmpipe threads {threads}, {tab} tab: {r['cores']:.2f} cores "
                  f"(rasterisers {r['rasterisers']:.2f}), {r['frames']:.1f} frames/s drawn, "
                  f"{r['rendered']:.1f} pictures/s rendered; busiest {r['busiest']}")
    print(json.dumps({f"{threads} {tab}": round(r["cores"], 3) for threads, tabs in runs.items()
                      for tab, r in tabs.items()}))


if __name__ == "__main__":
    main()
