"""A video clip made by ffmpeg plays into a running hub's clip channel on the
beat: the channel goes live at the clip's own size, writes its frame again
once a second while the beat stands, and follows the beat once it plays; a
clip no mix shows is never opened."""

import shutil
import subprocess
import time
import unittest

import zelmor_e2e as e2e


def make_clip(path, size: str, seconds: int, *options: str) -> None:
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={size}:rate=25:duration={seconds}", "-c:v", "libx264", *options,
                    str(path)], check=True)


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clip")
class VideoClipsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, console = self.home.write_ports_config()
        clip = self.home.work / "loop.mp4"
        make_clip(clip, "64x48", 4)
        spare = self.home.work / "spare.mp4"
        shutil.copyfile(clip, spare)
        (self.home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (self.home.config_dir / "inputs" / "default.toml").write_text(
            "format = 1\n[[input]]\nname = \"local\"\n"
            f"[[input.channel]]\nname = \"loop\"\nkind = \"video\"\nsource = \"clip:{clip}\"\n"
            "[[input.channel]]\nname = \"gone\"\nkind = \"video\"\nsource = \"clip:/nope.mp4\"\n"
            f"[[input.channel]]\nname = \"spare\"\nkind = \"video\"\nsource = \"clip:{spare}\"\n")
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        routing.mkdir(parents=True, exist_ok=True)
        (routing / "routing.toml").write_text(
            "format = 1\n[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [\"local·loop\", \"local·gone\"]\n"
            "[[video]]\nname = \"stage\"\nmix = \"wall\"\n")
        self.hub = e2e.ConsoleHub.start(self, self.home, console)

    def row(self, channel, answer=None):
        rows = {r["channel"]: r for r in (answer or self.hub.ctl("video_status"))["list"]}
        return rows[channel]

    def until(self, accept):
        return self.row("local·loop", self.hub.answer_until("video_status", lambda a: accept(self.row("local·loop", a))))

    def test_the_clip_plays_on_the_beat_into_its_channel(self):
        live = self.until(lambda r: r["state"] == "live" and r.get("frames", 0) >= 1)
        self.assertEqual(live["state"], "live", live)
        self.assertEqual((live["width"], live["height"]), (64, 48))
        self.assertEqual(live["source"], f"clip:{self.home.work / 'loop.mp4'}")
        # A missing file is waited for, in words.
        gone = self.row("local·gone")
        self.assertEqual((gone["state"], gone["status"]), ("waiting", "waiting for clip:/nope.mp4 (not there now)"))
        # Nothing reads the spare clip: it is not decoded.
        spare = self.row("local·spare")
        self.assertEqual((spare["state"], spare.get("frames", 0)), ("idle", 0), spare)
        self.assertNotIn("spare opened", self.hub.stderr)
        # The beat stands: the frame on show is written again once a second.
        self.hub.ctl("link_set_playing", {"playing": False})
        held = self.until(lambda r: r["fps"] <= 2)
        self.assertLessEqual(held["fps"], 2, held)
        again = self.until(lambda r: r["frames"] >= held["frames"] + 2)
        self.assertGreaterEqual(again["frames"], held["frames"] + 2)
        # Once the beat plays, the clip's frames follow it at the clip's pace.
        self.hub.ctl("link_set_playing", {"playing": True})
        playing = self.until(lambda r: r["fps"] >= 10)
        self.assertGreaterEqual(playing["fps"], 10, playing)

    def test_a_mix_offers_its_slots_cut_and_faded_over_the_video_channels(self):
        actions = [a["action"] for a in self.hub.ctl("list_actions")["actions"]]
        for slot in ("loop", "gone"):
            self.assertIn(f"swap/video/wall/input/{slot}/local·loop/local·gone/local·spare/next/bar", actions)
            self.assertIn(f"swap/video/wall/fade/{slot}/4/local·loop/local·gone/local·spare/next/bar", actions)

def cut_after_header(clip, into) -> None:
    """Writes `clip` (its header first) cut a few bytes into its pictures:
    the file opens, and no frame decodes."""
    data = clip.read_bytes()
    at = 0
    while at + 8 <= len(data):
        size, kind = int.from_bytes(data[at:at + 4], "big"), data[at + 4:at + 8]
        if kind == b"mdat":
            into.write_bytes(data[:at + 24])
            return
        at += size
    raise AssertionError(f"{clip} has no mdat atom")


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clips")
class DamagedClipTest(unittest.TestCase):
    """A clip file that is damaged, before it opens or while it plays."""

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()

    def added(self, name: str, clip) -> tuple[e2e.ConsoleHub, object]:
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.ctl("add_input", {"name": name, "kind": "video", "source": f"clip:{clip}"})
        return hub, lambda a: next(r for r in a["list"] if r["channel"] == f"local·{name}")

    def test_a_clip_cut_short_fails_saying_so_and_is_tried_again_with_back_off(self):
        whole, cut = self.home.work / "whole.mp4", self.home.work / "cut.mp4"
        make_clip(whole, "64x48", 2, "-movflags", "+faststart")
        cut_after_header(whole, cut)
        hub, row = self.added("cut", cut)
        failed = row(hub.answer_until("video_status", lambda a: row(a)["state"] == "failed", timeout=15))
        self.assertEqual(failed["status"], "failed: the clip gave no frame; trying again", failed)
        # Opened again after 1, 2, 4 s: not every second.
        time.sleep(4)
        self.assertLessEqual(hub.stderr.count("video: cut opened"), 3, hub.stderr)

    def test_a_clip_written_over_while_it_plays_fails_saying_why_and_plays_once_mended(self):
        clip, other = self.home.work / "take.mp4", self.home.work / "other.mp4"
        # Larger than what the demuxer reads ahead, so that writing over it is seen.
        make_clip(clip, "640x480", 4, "-preset", "ultrafast")
        make_clip(other, "160x120", 4, "-preset", "ultrafast")
        hub, row = self.added("take", clip)
        hub.answer_until("video_status", lambda a: row(a)["state"] == "live")
        # Written over in place, as a render writes its output again.
        clip.write_bytes(b"not a clip")
        failed = row(hub.answer_until("video_status", lambda a: row(a)["state"] == "failed", timeout=15))
        self.assertEqual(failed["status"], "failed: the clip gave no frame; trying again", failed)
        hub.wait_stderr(f"video: take could not open clip:{clip}: {clip}: no video track", timeout=15)
        clip.write_bytes(other.read_bytes())
        hub.ctl("retry", {"kind": "input", "name": "take"})
        back = row(hub.answer_until("video_status", lambda a: row(a)["state"] == "live", timeout=15))
        self.assertEqual((back["width"], back["height"]), (160, 120), back)

@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clips")
class ClipSizesTest(unittest.TestCase):
    """Clips whose width is no multiple of the scaler's step: the picture's
    rows are written within their buffer, and the hub plays on."""

    def test_clips_of_any_width_play_at_their_size(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        ff = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi"]
        made = {
            # As a phone films it, with sound and without.
            "tall": (360, 640, ff + ["-i", "testsrc2=size=360x640:rate=30:duration=3", "-pix_fmt", "yuv420p"]),
            "square": (360, 360, ff + ["-i", "testsrc2=size=360x360:rate=30:duration=3", "-f", "lavfi", "-i",
                                       "sine=d=3", "-pix_fmt", "yuv420p", "-c:a", "aac"]),
            "wider": (362, 360, ff + ["-i", "testsrc2=size=362x360:rate=30:duration=3", "-pix_fmt", "yuv420p"]),
            # Odd widths, which only a codec such as FFV1 takes.
            "dot": (1, 1, ff + ["-i", "testsrc2=s=64x64:r=30:d=3,scale=1:1", "-c:v", "ffv1", "-pix_fmt", "yuv420p"]),
            # Wider than the 1920 × 1080 its mix draws: decoded fitted into it.
            "band": (1920, 8, ff + ["-i", "testsrc2=s=4096x64:r=30:d=3,scale=4095:16", "-c:v", "ffv1",
                                    "-pix_fmt", "yuv420p"]),
        }
        for name, (_, _, command) in made.items():
            ext = "mkv" if "ffv1" in command else "mp4"
            subprocess.run(command + [str(home.work / f"{name}.{ext}")], check=True)
        hub = e2e.ConsoleHub.start(self, home, console)
        for name, (_, _, command) in made.items():
            ext = "mkv" if "ffv1" in command else "mp4"
            hub.ctl("add_input", {"name": name, "kind": "video", "source": f"clip:{home.work / name}.{ext}"})

        def rows(answer):
            return {r["channel"].split("·")[-1]: r for r in answer["list"]}

        # Every clip plays on for dozens of its pictures, each at its size, or
        # at the size its mix draws where that is smaller.
        playing = rows(hub.answer_until("video_status", lambda a: all(
            rows(a).get(n, {}).get("frames", 0) >= 40 for n in made), timeout=60))
        for name, (width, height, _) in made.items():
            self.assertEqual((playing[name]["state"], playing[name]["width"], playing[name]["height"]),
                             ("live", width, height), playing[name])
        self.assertNotIn("panic", hub.stderr.lower())


@unittest.skipUnless(shutil.which("ffmpeg"), "ffmpeg makes the clips")
class ClipSoundFollowsTest(unittest.TestCase):
    """A video clip's sound row plays what its picture plays."""

    def test_the_sound_row_takes_the_new_clip_and_goes_with_a_silent_one(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        clips = {name: home.work / f"{name}.mp4" for name in ("a", "b", "silent")}
        for name, path in clips.items():
            sound = [] if name == "silent" else ["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"]
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                            "-i", "testsrc2=size=64x48:rate=25:duration=2", *sound, "-c:v", "libx264", str(path)],
                           check=True)
        hub = e2e.ConsoleHub.start(self, home, console)

        def sound_row():
            state = hub.ctl("get_state")
            rows = {c["name"]: c for i in state["inputs"] if i["name"] == "local" for c in i["channels"]}
            in_main = [g["channel"] for m in state["mixes"] if m["name"] == "main" for g in m["gains"]]
            return rows.get("cam audio"), "local\u00b7cam audio" in in_main

        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": f"clip:{clips['a']}"})
        row, in_main = sound_row()
        self.assertTrue(row["source"].endswith(f"clip:{clips['a']}") and in_main, row)

        hub.ctl("update_input", {"input": "cam", "source": f"clip:{clips['b']}"})
        row, in_main = sound_row()
        self.assertTrue(row["source"].endswith(f"clip:{clips['b']}") and in_main, row)

        hub.ctl("update_input", {"input": "cam", "source": f"clip:{clips['silent']}"})
        self.assertEqual(sound_row(), (None, False))

    def test_a_picture_removed_takes_its_sound_with_it(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        clip = home.work / "a.mp4"
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc2=size=64x48:rate=25:duration=2", "-f", "lavfi",
                        "-i", "sine=frequency=440:duration=2", "-c:a", "aac", "-c:v", "libx264", str(clip)],
                       check=True)
        hub = e2e.ConsoleHub.start(self, home, console)

        def rows():
            state = hub.ctl("get_state")
            return sorted(c["name"] for i in state["inputs"] if i["name"] == "local" for c in i["channels"])

        # A picture renamed keeps the sound it brought, and takes it when it goes.
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": f"clip:{clip}"})
        hub.ctl("rename_input", {"input": "cam", "to": "wall"})
        self.assertEqual(rows(), ["cam audio", "osc", "wall"])
        hub.ctl("remove_input", {"input": "wall"})
        self.assertEqual(rows(), ["osc"])
        levels = [c["channel"] for c in hub.ctl("levels")["channels"]]
        self.assertNotIn("local\u00b7cam audio", levels)
        # One undo brings the picture back with its sound.
        hub.ctl("undo")
        self.assertEqual(rows(), ["cam audio", "osc", "wall"])


if __name__ == "__main__":
    e2e.main()
