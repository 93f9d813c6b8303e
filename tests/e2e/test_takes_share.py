"""`takes`, `export` and `import` on the takes folder, without a hub: what
they print, the zips outside tools read, and their exit statuses; and a
running hub's `replay_start`, which imports a take zip it is given."""

import json
import struct
import subprocess
import unittest
import wave
import zipfile
from pathlib import Path

import zelmor_e2e as e2e


def write_take(folder: Path, started_ms: int, duration_us: int, frames: int) -> Path:
    """A take folder as the recorder leaves it: its record, a log whose last
    record was torn by a crash, and 16-bit stereo audio."""
    folder.mkdir(parents=True)
    (folder / "take.toml").write_text(
        f"version = 1\nstarted_unix_ms = {started_ms}\nduration_us = {duration_us}\n"
        "sample_rate = 48000\nchannels = 2\nevents = 3\n\n[layers]\nvibe = \"neon\"\n")
    anchor = struct.pack("<IBQQ", 17, 5, 0, 0)
    (folder / "events.bin").write_bytes(b"ZELMTAKE\x01\x00" + anchor + b"\x40\x00\x00")
    (folder / "vibe.toml").write_text("[look]\n")
    if frames:
        with wave.open(str(folder / "audio.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            w.writeframes(bytes(range(256)) * (frames * 4 // 256))
    return folder


class TakesShareTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.takes = self.home.music / "ovanti.audio" / "zelmor" / "takes"

    def cli(self, *args, **kwargs):
        return e2e.run(args, home=self.home, **kwargs)

    def test_an_empty_takes_folder(self):
        done = self.cli("takes")
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout, f"no takes in {self.takes} (record one: ovanti-zelmor run --record)\n")
        done = self.cli("takes", "--json")
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout), {"dir": str(self.takes), "takes": []})

    def test_list_export_and_import(self):
        write_take(self.takes / "2024-04-01T09-00-00-b", 1711962000000, 3_600_000_000, 0)
        newest = write_take(self.takes / "2024-05-01T10-00-00-a", 1714557600000, 75_500_000, 96000)

        done = self.cli("takes")
        self.assertEqual(done.status, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["take", "date", "(UTC)", "length", "size", "events"])
        self.assertEqual(lines[1].split()[:4], ["2024-04-01T09-00-00-b", "2024-04-01", "09:00:00", "60:00"])
        self.assertEqual(lines[2].split()[:5], ["2024-05-01T10-00-00-a", "2024-05-01", "10:00:00", "1:15", "0.4MB"])
        self.assertEqual(lines[3], f"in {self.takes}")

        listed = json.loads(self.cli("takes", "--json").stdout)
        # Printed in the records' own order: the list's folder, then each take named first.
        self.assertEqual(list(listed), ["dir", "takes"])
        self.assertEqual(list(listed["takes"][1])[:7],
                         ["name", "path", "date", "started_unix_ms", "duration_ms", "size_bytes", "events"])
        self.assertEqual([t["name"] for t in listed["takes"]], ["2024-04-01T09-00-00-b", "2024-05-01T10-00-00-a"])
        self.assertEqual(listed["takes"][0]["signals_only"], True)
        self.assertEqual(listed["takes"][1]["duration_ms"], 75500)
        self.assertEqual(listed["takes"][1]["layers"]["vibe"], "neon")

        # `export latest` names the zip after the take, in the current folder.
        done = self.cli("export", "latest")
        self.assertEqual(done.status, 0, done.stderr)
        zip_path = self.home.work / "2024-05-01T10-00-00-a.zip"
        self.assertRegex(done.stdout, r"^2024-05-01T10-00-00-a\.zip — \d+\.\d\d MB \(with audio\)\n$")
        tested = subprocess.run(["unzip", "-t", str(zip_path)], capture_output=True, text=True)
        self.assertEqual(tested.returncode, 0, tested.stdout)
        with zipfile.ZipFile(zip_path) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.namelist(), ["zelmor-take.toml", "take.toml", "events.bin", "vibe.toml", "audio.wav"])
            self.assertEqual(z.read("events.bin"), (newest / "events.bin").read_bytes()[:-3])
            with wave.open(z.open("audio.wav")) as w:
                self.assertEqual((w.getnchannels(), w.getframerate(), w.getnframes()), (2, 48000, 96000))

        done = self.cli("export", "00-b", "--no-audio", "-o", "signals.zip")
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(done.stdout[-len(" (no audio)\n"):], " (no audio)\n")
        self.assertTrue((self.home.work / "signals.zip").is_file())

        other = self.home.root / "other"
        done = self.cli("import", str(zip_path), "--takes-dir", str(other))
        self.assertEqual((done.status, done.stdout), (0, f"2024-05-01T10-00-00-a (imported into {other})\n"), done.stderr)
        done = self.cli("import", str(zip_path), "--takes-dir", str(other))
        self.assertEqual((done.status, done.stdout), (0, f"2024-05-01T10-00-00-a (already imported, in {other})\n"))
        self.assertEqual((other / "2024-05-01T10-00-00-a" / "take.toml").read_bytes(), (newest / "take.toml").read_bytes())

    def test_failures_exit_1_and_usage_errors_2(self):
        write_take(self.takes / "2024-05-01T10-00-00-a", 0, 0, 0)
        text = self.home.work / "notes.zip"
        text.write_text("not an archive")
        outside = self.home.root / "outside"
        evil = self.home.work / "evil.zip"
        with zipfile.ZipFile(evil, "w") as z:
            z.writestr("zelmor-take.toml", 'format = 1\ntake = "x"\n')
            z.writestr("take.toml", "")
            z.writestr("events.bin", b"ZELMTAKE\x01\x00")
            z.writestr("../outside/evil.toml", "x")
        cases = [
            (["export", "nothing"], 1, f'Error: no take "nothing" in {self.takes}\n'),
            (["export", "latest", "-o", str(text)], 1, f"Error: {text} already exists; not overwriting it\n"),
            (["import", str(text)], 1, f"Error: {text} is not a zelmor take zip\n"),
            (["import", str(evil)], 1, f'Error: {evil} is not a zelmor take zip: unexpected entry "../outside/evil.toml"\n'),
            (["import", str(self.home.work / "none.zip")], 1, f"Error: opening {self.home.work / 'none.zip'}\n"),
            (["export"], 2, "error: the following required arguments were not provided:\n  <TAKE>\n"),
            (["import", "a.zip", "--takes-dir"], 2, "error: a value is required for '--takes-dir <TAKES_DIR>'"),
        ]
        for args, status, said in cases:
            with self.subTest(args=args):
                done = self.cli(*args)
                self.assertEqual(done.status, status, done.stderr)
                self.assertTrue(done.stderr.startswith(said), done.stderr)
                self.assertEqual(done.stdout, "")
        self.assertFalse(outside.exists())
        self.assertEqual(text.read_text(), "not an archive")
        self.assertEqual(sorted(p.name for p in self.takes.iterdir()), ["2024-05-01T10-00-00-a"])

        for args in (["takes"], ["export", "latest"], ["import", str(evil)]):
            with self.subTest(args=args, home=None):
                done = e2e.run(args, home=None, cwd=self.home.work)
                self.assertEqual((done.status, done.stderr), (1, "Error: HOME is not set\n"))

    def test_a_running_hub_replays_a_take_zip_imported_once(self):
        made = write_take(self.home.root / "made" / "2024-05-01T10-00-00-a", 1714557600000, 4_000_000, 96000)
        zip_path = self.home.work / "TAKE.ZIP"
        done = self.cli("export", str(made), "-o", str(zip_path))
        self.assertEqual(done.status, 0, done.stderr)
        _, _, console = self.home.write_ports_config()
        hub = e2e.ConsoleHub.start(self, self.home, console)
        imported = self.takes / made.name
        for said in ("imported to", "already imported as"):
            with self.subTest(said=said):
                started = hub.ctl("replay_start", {"take": str(zip_path), "link": "off"})
                self.assertEqual(started["take"], made.name)
                hub.wait_stderr(f"{zip_path} {said} {imported}\n")
                hub.wait_stderr(f"replay: {made.name} plays {imported} as replay\n")
                hub.ctl("replay_stop", {"source": started["source"]})
        self.assertEqual(sorted(p.name for p in self.takes.iterdir()), [made.name])
        self.assertEqual((imported / "take.toml").read_bytes(), (made / "take.toml").read_bytes())
        # A zip that is no take is refused as the call's error, and nothing is unpacked.
        text = self.home.work / "notes.zip"
        text.write_text("not an archive")
        self.assertEqual(hub.refusal("replay_start", {"take": str(text)}),
                         f"Error: replay_start: {text} is not a zelmor take zip: "
                         "Invalid Zip archive: could not find the end of central directory")
        self.assertEqual(sorted(p.name for p in self.takes.iterdir()), [made.name])


if __name__ == "__main__":
    e2e.main()
