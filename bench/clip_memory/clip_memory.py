"""What a video clip costs a hub: `ovanti-zelmor run` with no real devices in
a temporary home, inside a private network namespace with only loopback, its
video mix "wall" shown by the output "stage" (the hub's 1920 × 1080), once
with the mix empty and once with a clip playing in it; the clip's cost is the
difference of the two resident sets after the hub has played a while. Prints
one JSON object on its last line: for each clip, its cost in MB (the median of
the runs), each run's, the median of what of it is the process's own
memory (anonymous: the pictures, the decoder's buffers, the loader's writes),
the rest being pages of the libraries' files, and the pictures a second the
clip played at as it was measured (`video_status`): a figure taken on a clip
that cannot keep up is no clip's cost.

    python3 clip_memory.py [--wait SECONDS] [--runs N]

ZELMOR_BIN names the built hub; ffmpeg makes the clips.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "idle"))

from idle_memory import environment, measured, rollup  # noqa: E402
from zelmor_e2e.home import Home  # noqa: E402
from zelmor_e2e.netns import isolate_network  # noqa: E402

# (name, size, seconds): what a show plays, a picture far larger than any
# mix draws, and that picture for long enough that a decoder behind its
# pace shows it (ffmpeg's one key frame for all of it).
CLIPS = [("clip_1280x720_10s", "1280x720", 10), ("clip_4000x3000_2s", "4000x3000", 2),
         ("clip_4000x3000_6s", "4000x3000", 6)]


def make_clip(path: Path, size: str, seconds: int) -> None:
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={size}:rate=25:duration={seconds}", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", str(path)], check=True)


def show(home: Home, clip: Path | None) -> None:
    """Sets `home` up for a hub whose video mix "wall", shown by the output
    "stage", plays `clip` (or is empty)."""
    home.write_ports_config()
    inputs = home.config_dir / "inputs"
    inputs.mkdir(parents=True, exist_ok=True)
    channel = f'[[input.channel]]\nname = "loop"\nkind = "video"\nsource = "clip:{clip}"\n' if clip else ""
    (inputs / "default.toml").write_text('format = 1\n[[input]]\nname = "local"\n' + channel)
    routing = home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
    routing.mkdir(parents=True, exist_ok=True)
    shown = '["local·loop"]' if clip else "[]"
    (routing / "routing.toml").write_text(
        f'format = 1\n[[mix]]\nname = "wall"\nkind = "video"\ninputs = {shown}\n'
        '[[video]]\nname = "stage"\nmix = "wall"\n')


def resident(program: str, clip: Path | None, wait: float) -> tuple[float, float, float]:
    """The hub's resident set and its anonymous part in MB after `wait`
    seconds, with `clip` in the mix (or the mix empty), and the pictures a
    second the clip plays at (0 without one)."""
    with Home() as home:
        show(home, clip)

        def figures(pid: int) -> tuple[float, float, float]:
            totals = rollup(pid)
            fps = 0.0
            if clip:
                said = subprocess.run([program, "ctl", "video_status"], env=environment(home), cwd=home.work,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
                rows = json.loads(said.stdout).get("list", []) if said.returncode == 0 else []
                fps = next((row.get("fps", 0.0) for row in rows if row.get("channel", "").endswith("loop")), 0.0)
            return totals["Rss"], totals["Anonymous"], fps

        return measured(program, home, wait, figures, "clip memory")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=15.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.environ.get("ZELMOR_BIN")
    if not program:
        raise SystemExit("clip memory: ZELMOR_BIN names the built hub")
    isolate_network()
    result = {}
    with tempfile.TemporaryDirectory(prefix="zelmor-clip-memory-") as folder:
        for name, size, seconds in CLIPS:
            clip = Path(folder) / f"{name}.mp4"
            make_clip(clip, size, seconds)
            costs, anonymous, paces = [], [], []
            for _ in range(args.runs):
                (played, played_own, fps), (empty, empty_own, _) = (resident(program, clip, args.wait),
                                                                    resident(program, None, args.wait))
                costs.append(played - empty)
                anonymous.append(played_own - empty_own)
                paces.append(fps)
            result[name] = {"mb": round(statistics.median(costs), 1), "runs_mb": [round(c, 1) for c in costs],
                            "anonymous_mb": round(statistics.median(anonymous), 1),
                            "fps": round(statistics.median(paces), 1)}
    print(json.dumps(result))


if __name__ == "__main__":
    main()
