"""What the user made is kept on disk: a reload takes the running documents
with their unsaved edits, an edit is written within the autosave's bound
even while edits keep coming and the hub is killed, a full disk is said in
each file's own row and mended once there is room, and a file edited by
hand is never saved over until `reload` takes it in."""

import ctypes
import json
import os
import random
import re
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

# The longest an acknowledged edit waits for its file (README, "Keeping your
# changes"), and what a loaded machine may add to it before the write lands.
BOUND = 1.0
SLACK = 1.0


class Page:
    """One WebSocket on the console: calls sent back to back, each answer
    found by its id."""

    def __init__(self, port: int) -> None:
        self.socket = e2e.ConsoleSocket(port, origin=f"http://127.0.0.1:{port}")
        self.socket.recv_until(lambda m: m["t"] == "state")
        self.next_id = 0

    def send(self, method: str, params: dict | None = None) -> int:
        self.next_id += 1
        self.socket.send({"t": "call", "id": self.next_id, "method": method, "params": params or {}})
        return self.next_id

    def answer(self, call: int, timeout: float = 15) -> dict:
        message = self.socket.recv_until(lambda m: m["t"] == "result" and m["id"] == call, timeout)
        if "error" in message:
            raise AssertionError(f"call {call} refused: {message['error']}")
        return message

    def close(self) -> None:
        self.socket.close()


class SavedHome(unittest.TestCase):
    """A fresh home with the user configuration (`config init`)."""

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.make_config()

    def make_config(self):
        done = e2e.run(["config", "init"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        self.config = self.home.config_dir / "zelmor.toml"
        self.outputs = self.home.config_dir / "outputs" / "default.toml"
        self.inputs = self.home.config_dir / "inputs" / "default.toml"
        self.routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        self.console = 9098  # the shipped configuration's, in this test's own network

    def start(self) -> e2e.ConsoleHub:
        return e2e.ConsoleHub.start(self, self.home, self.console)

    def page(self, hub: e2e.ConsoleHub) -> Page:
        page = Page(hub.console)
        self.addCleanup(page.close)
        return page


def dest(state: dict, name: str) -> dict | None:
    return next((d for d in state["destinations"] if d["name"] == name), None)


class ReloadKeepsEditsTest(SavedHome):
    def test_a_reload_takes_the_running_documents_with_their_unsaved_edits(self):
        hub = self.start()
        page = self.page(hub)
        # A comment changed by hand, then edits and the reload at once: the
        # edits are not in any file yet when the reload runs.
        self.config.write_text("# my own words\n" + self.config.read_text())
        calls = [
            page.send("add_destination", {"name": "v3", "target": {"host": "127.0.0.1", "port": 9301},
                                          "preset": "visuals"}),
            page.send("add_destination", {"name": "a2", "target": {"host": "127.0.0.1", "port": 9302}}),
            page.send("update_destination", {"name": "a2", "rewrites": [{"from": "/a/", "to": "/b/"}]}),
        ]
        reload = page.send("reload", {})
        for call in calls:
            page.answer(call)
        answer = page.answer(reload)
        emptied = [c for c in answer["ok"]["changes"] if c["path"].startswith("destinations/")]
        self.assertEqual(emptied, [], json.dumps(answer))

        def kept(state: dict) -> None:
            v3, a2 = dest(state, "v3"), dest(state, "a2")
            self.assertIsNotNone(v3, json.dumps(state["destinations"]))
            self.assertIsNotNone(a2, json.dumps(state["destinations"]))
            self.assertEqual(v3["filter"][:3], ["/zelmor/", "/ext/", "/djay/"])
            self.assertEqual([(r["from"], r["to"]) for r in a2["rewrites"]], [("/a/", "/b/")])
            self.assertEqual((v3["target"]["port"], a2["target"]["port"]), (9301, 9302))
            self.assertEqual(state["layers"]["routing"]["missing"], [])

        kept(hub.ctl("get_state"))
        self.assertEqual(hub.ctl("get_state").get("changed_on_disk", []), [])
        # The files written next hold them, and so does the next start.
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.assertIn('name = "v3"', self.outputs.read_text())
        self.assertIn('"/b/"', self.routing.read_text())
        self.assertIn("# my own words", self.config.read_text())
        kept(self.start().ctl("get_state"))

    def test_a_reload_says_what_changed_from_the_file_as_last_read(self):
        off = self.config.read_text() + "\n[mesh]\nenabled = false\n"
        on = off.replace("enabled = false", "enabled = true")
        self.config.write_text(off)
        hub = self.start()
        # The mesh's switch is live: switched on, off, then the same text
        # again, none of it waits for a restart.
        for text, mesh in ((on, True), (off, False), (off, False)):
            self.config.write_text(text)
            answer = hub.ctl("reload", {"config": text})
            self.assertEqual(answer.get("skipped", []), [], text)
            self.assertEqual(hub.ctl("mesh_peers", {}).get("enabled", False), mesh)

    def test_a_sample_rate_changed_on_disk_is_never_saved_over(self):
        hub = self.start()
        text = self.config.read_text()
        self.assertIn("\nsample_rate = 48000\n", text)
        self.config.write_text(text.replace("\nsample_rate = 48000\n", "\nsample_rate = 44100\n"))
        answer = hub.ctl("reload", {})
        self.assertIn("[audio] changed: it takes effect when the hub restarts", answer["skipped"])
        self.assertEqual(hub.ctl("get_state")["audio_rate"]["saved"], 44100)
        # An edit of something else in the same file: the rate stays.
        hub.ctl("set_mcp_enabled", {"on": False})
        written = e2e.wait_text(self.config, lambda t: "mcp = false" in t)
        self.assertIn("mcp = false", written)
        self.assertIn("\nsample_rate = 44100\n", written)


class BoundedAutosaveTest(SavedHome):
    def test_every_edit_older_than_the_bound_survives_a_kill(self):
        rounds = random.Random()
        for round_ in range(3):
            with self.subTest(round=round_):
                hub = self.start()
                if round_ == 0:
                    hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001}})
                page = self.page(hub)
                # Edits every 50 ms into the outputs file and the routing.
                acked: list[tuple[float, int]] = []
                lasting = rounds.uniform(2.5, 4.0)
                begun = time.monotonic()
                n = 100 * (round_ + 1)
                while time.monotonic() - begun < lasting:
                    n += 1
                    delay = page.send("set_signal_delay", {"ms": n})
                    filter_ = page.send("update_destination", {"name": "lights", "filter": [f"/n{n}/"]})
                    page.answer(delay)
                    page.answer(filter_)
                    acked.append((time.monotonic(), n))
                    time.sleep(0.05)
                hub.send_signal(signal.SIGKILL)
                killed = time.monotonic()
                hub.wait()
                old = [n for at, n in acked if at < killed - BOUND - SLACK]
                self.assertTrue(old, "the round was too short to have an edit older than the bound")
                again = self.start()
                state = again.ctl("get_state")
                again.stop()
                self.assertGreaterEqual(state["signal_delay_ms"], old[-1], (old[-1], acked[-1]))
                kept = int(dest(state, "lights")["filter"][0].strip("/n"))
                self.assertGreaterEqual(kept, old[-1], (old[-1], acked[-1]))
                page.close()


CLONE_NEWNS = 0x00020000


def private_mounts() -> str | None:
    """This process and what it starts from now on in a mount namespace of
    their own; why not, when that cannot be."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return f"no private mount namespace: {os.strerror(ctypes.get_errno())}"
    done = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if done.returncode != 0:
        return f"mounts not made private: {done.stderr.strip()}"
    return None


class ConfigGoneTest(SavedHome):
    def test_a_configuration_that_went_is_said_once_and_not_made_again(self):
        hub = self.start()
        hub.ctl("set_record_video", {"on": False})
        hub.wait_stderr(f"plane: saved to {self.config}\n")
        self.config.unlink()

        hub.ctl("set_record_video", {"on": True})
        said = f"WARN  plane::store] plane: autosave to {self.config} failed: reading {self.config}: "
        hub.wait_stderr(said)
        # The failed write waits for the next edit: the final flush at quit
        # has nothing left to try either.
        hub.stop()
        self.assertEqual(hub.stderr.count(said), 1, hub.stderr)
        self.assertFalse(self.config.exists())


class FullDiskTest(SavedHome):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root (in the test's own namespace)")
        why = private_mounts()
        if why:
            self.skipTest(why)
        self.small = Path(tempfile.mkdtemp(prefix="zelmor-full-"))
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(self.small)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"no tmpfs: {done.stderr.strip()}")
        self.addCleanup(lambda: (subprocess.run(["umount", "-l", str(self.small)]), self.small.rmdir()))
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        # The hub's files on the small disk: its config folder and its music.
        for name in ("config", "music"):
            moved = self.small / name
            moved.mkdir()
            folder = getattr(self.home, name)
            folder.rmdir()
            folder.symlink_to(moved)
        self.make_config()

    def fill(self) -> Path:
        filler = self.small / "filler"
        with open(filler, "wb") as out:
            try:
                while True:
                    out.write(b"\0" * 65536)
                    out.flush()
            except OSError:
                pass
        return filler

    def test_a_full_disk_is_said_in_each_files_row_and_mended_once_there_is_room(self):
        hub = self.start()
        hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001}})
        e2e.wait_text(self.outputs, lambda t: '"lights"' in t)
        e2e.wait_text(self.routing, lambda t: '"lights"' in t)
        filler = self.fill()
        hub.ctl("add_mix", {"name": "lostmix", "kind": "audio"})
        hub.ctl("set_signal_delay", {"ms": 77})
        state = hub.state_until(lambda s: s["layers"]["routing"].get("failed")
                                and s["layers"]["outputs"].get("failed"))
        routing, outputs, inputs = (state["layers"][k] for k in ("routing", "outputs", "inputs"))
        self.assertIn("No space left on device", routing.get("failed", ""), json.dumps(state["layers"]))
        self.assertIn("routing default not saved", routing["failed"])
        self.assertTrue(routing["dirty"])
        self.assertIn("outputs file default not saved", outputs["failed"])
        self.assertTrue(outputs["dirty"])
        self.assertNotIn("outputs file", inputs.get("failed") or "")
        self.assertEqual(sorted(str(p) for p in self.small.rglob("*.saving")), [])

        filler.unlink()
        mended = hub.state_until(lambda s: not any(s["layers"][k].get("failed") or s["layers"][k]["dirty"]
                                                   for k in ("routing", "outputs", "inputs")))
        self.assertFalse(mended["layers"]["routing"]["dirty"], json.dumps(mended["layers"]))
        self.assertIn('"lostmix"', self.routing.read_text())
        self.assertIn("signal_delay_ms = 77", self.outputs.read_text())
        self.assertEqual(sorted(str(p) for p in self.small.rglob("*.saving")), [])
        hub.send_signal(signal.SIGKILL)
        hub.wait()
        again = self.start().ctl("get_state")
        self.assertIn("lostmix", {m["name"] for m in again["mixes"]})


class CreateUserConfigTest(SavedHome):
    def make_config(self):
        # No configuration: the hub runs the built-in example.
        self.config = self.home.config_dir / "zelmor.toml"
        self.outputs = self.home.config_dir / "outputs" / "default.toml"
        self.routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        self.console = 9098

    def test_the_edits_made_before_it_are_written_at_once(self):
        hub = self.start()
        hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9001},
                                    "filter": ["/a/"]})
        hub.ctl("add_mix", {"name": "early", "kind": "audio"})
        before = hub.ctl("get_state")["layers"]["routing"]
        self.assertEqual((before["origin"], before["dirty"]), ("shipped", True))
        hub.ctl("create_user_config")
        routing = hub.ctl("get_state")["layers"]["routing"]
        self.assertEqual((routing["origin"], routing["dirty"]), ("file", False), json.dumps(routing))
        text = self.routing.read_text()
        self.assertIn('"early"', text)
        self.assertIn('"/a/"', text)
        self.assertIn('name = "lights"', self.outputs.read_text())


class HandEditsTest(SavedHome):
    def test_a_file_edited_by_hand_is_never_saved_over_and_reload_takes_it_in(self):
        hub = self.start()
        hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 9371},
                                    "filter": ["/a/"]})
        hub.ctl("add_input", {"name": "pads", "kind": "osc", "port": 9173})
        for path, shows in ((self.outputs, "port = 9371"), (self.inputs, "port = 9173"),
                            (self.routing, '"/a/"')):
            self.assertIn(shows, e2e.wait_text(path, lambda t, s=shows: s in t), path)
        # Each file the hub writes, edited by hand in a value the hub writes too.
        hand = {
            self.outputs: ("port = 9371", "port = 9444"),
            self.inputs: ("port = 9173", "port = 9445"),
            self.routing: ('"/a/"', '"/hand/"'),
            self.config: ("\n[console]", "\n[api]\nmcp = false\n\n[console]"),
        }
        for path, (was, now) in hand.items():
            text = path.read_text()
            self.assertIn(was, text, path)
            path.write_text(text.replace(was, now, 1))
        # Then unrelated edits, one reaching each file.
        hub.ctl("set_signal_delay", {"ms": 77})
        hub.ctl("set_ndi_max_fps", {"fps": 24})
        hub.ctl("add_mix", {"name": "later", "kind": "audio"})
        hub.ctl("set_oscquery_enabled", {"on": True})
        hub.wait_stderr(f"plane: {self.config} changed on disk: not saved over it until `reload`")
        # A file is dirty from the edit on, and found changed when its save
        # comes due, a moment later (later still on a busy machine).
        told = lambda s: {c["file"] for c in s.get("changed_on_disk", [])}  # noqa: E731
        state = hub.state_until(lambda s: all(s["layers"][k]["dirty"] for k in ("outputs", "inputs", "routing"))
                                and told(s) == {"config", "inputs", "outputs", "routing"})
        self.assertEqual(told(state), {"config", "inputs", "outputs", "routing"},
                         json.dumps(state.get("changed_on_disk")))
        for path, (_, now) in hand.items():
            self.assertIn(now, path.read_text(), path)
        # More edits, each refused again: the change is told once.
        hub.ctl("set_signal_delay", {"ms": 76})
        hub.ctl("set_ndi_max_fps", {"fps": 25})
        hub.ctl("set_mesh_enabled", {"on": True})
        time.sleep(1.5)
        for path in (self.outputs, self.config):
            self.assertEqual(hub.stderr.count(f"plane: {path} changed on disk: not saved over it until `reload`"),
                             1, hub.stderr)

        hub.ctl("reload", {})
        state = hub.ctl("get_state")
        self.assertEqual(state.get("changed_on_disk", []), [])
        self.assertEqual(dest(state, "lights")["target"]["port"], 9444)
        self.assertEqual(dest(state, "lights")["filter"], ["/hand/"])
        pads = next(c for i in state["inputs"] for c in i["channels"] if c["name"] == "pads")
        self.assertIn(": 9445", json.dumps(pads), json.dumps(pads))
        self.assertFalse(state["api"]["mcp"])
        # The next edit writes the file with the hand edit in it.
        hub.ctl("set_signal_delay", {"ms": 78})
        text = e2e.wait_text(self.outputs, lambda t: "signal_delay_ms = 78" in t)
        self.assertIn("port = 9444", text)


class HandEditWithUnsavedEditsTest(SavedHome):
    """A hand edit made while the hub holds acknowledged edits its file has
    not had yet: a quit keeps both, entry by entry, and where both changed
    one entry the file's stays and the hub says which; a reload takes the
    files as they are, in place of the hub's edits."""

    def edited(self) -> tuple[e2e.ConsoleHub, str, str]:
        hub = self.start()
        hub.ctl("set_signal_delay", {"ms": 100})
        hub.ctl("set_device_delay", {"ms": 10})
        saved = e2e.wait_text(self.outputs, lambda t: "signal_delay_ms = 100" in t and "td_round_trip_ms = 10" in t)
        self.assertIn("td_round_trip_ms = 10", saved)
        # By hand: a note in each of two files, and the outputs file's
        # device delay.
        outputs = saved.replace("td_round_trip_ms = 10", "td_round_trip_ms = 25", 1) + "# a note\n"
        self.outputs.write_text(outputs)
        config = self.config.read_text() + "# my own words\n"
        self.config.write_text(config)
        # Then acknowledged edits of both files, one of the same entry.
        hub.ctl("set_signal_delay", {"ms": 200})
        hub.ctl("set_device_delay", {"ms": 40})
        hub.ctl("set_oscquery_enabled", {"on": True})
        told = lambda s: {c["file"] for c in s.get("changed_on_disk", [])}  # noqa: E731
        state = hub.state_until(lambda s: told(s) == {"config", "outputs"})
        self.assertEqual(told(state), {"config", "outputs"}, json.dumps(state.get("changed_on_disk")))
        self.assertEqual((state["signal_delay_ms"], state["device_delay_ms"]), (200, 40))
        self.assertEqual(self.outputs.read_text(), outputs)
        return hub, outputs, config

    def test_a_quit_writes_the_hubs_edits_around_the_hand_edit_and_names_what_it_could_not(self):
        hub, outputs, config = self.edited()
        done = hub.stop()
        self.assertEqual(done.status, 130, done.stderr)
        # Each file is the hand's text with the hub's edits in it, byte for
        # byte; the device delay both changed stays the hand's.
        self.assertEqual(self.outputs.read_text(), outputs.replace("signal_delay_ms = 100", "signal_delay_ms = 200", 1))
        written = self.config.read_text()
        self.assertEqual(written, config.replace("[oscquery]\nenabled = false", "[oscquery]\nenabled = true", 1))
        self.assertIn(f"{self.outputs} changed on disk: the hub's last changes to sync.td_round_trip_ms are not "
                      "written over it", done.stderr)
        self.assertNotIn(f"{self.config} changed on disk: the hub's last changes", done.stderr)
        # The next start runs what the files say.
        state = self.start().ctl("get_state")
        self.assertEqual((state["signal_delay_ms"], state["device_delay_ms"]), (200, 25))
        self.assertTrue(state["oscquery"]["enabled"], json.dumps(state["oscquery"]))

    def test_a_reload_takes_each_file_as_it_is_on_disk_in_place_of_the_hubs_unsaved_edits(self):
        hub, outputs, config = self.edited()
        # More edits the changed configuration holds back.
        hub.ctl("set_record_video", {"on": False})
        hub.ctl("set_record_video_cap", {"cap": "off"})
        self.assertEqual(hub.ctl("get_state")["record"], {"video": False, "video_cap": "off"})
        answer = hub.ctl("reload", {})
        self.assertEqual(answer.get("skipped", []), [])
        # What ran, and what a replay of the journal runs, is each file's
        # text as read from disk.
        request = hub.ctl("journal", {})["entries"][-1]["request"]["reload"]
        self.assertEqual({k: v for k, v in request.items() if v is not None}, {"config": config, "outputs": outputs})
        state = hub.ctl("get_state")
        self.assertEqual(state.get("changed_on_disk", []), [])
        self.assertEqual((state["signal_delay_ms"], state["device_delay_ms"]), (100, 25))
        self.assertFalse(state["oscquery"]["enabled"], json.dumps(state["oscquery"]))
        self.assertEqual(state["record"], {"video": True, "video_cap": "1080p"})
        # The edits the files replaced are gone for good: the next edit of
        # each file writes that edit alone into the user's text.
        hub.ctl("set_oscquery_enabled", {"on": True})
        hub.ctl("set_signal_delay", {"ms": 300})
        want = outputs.replace("signal_delay_ms = 100", "signal_delay_ms = 300", 1)
        self.assertEqual(e2e.wait_text(self.outputs, lambda t: t == want), want)
        want = config.replace("[oscquery]\nenabled = false", "[oscquery]\nenabled = true", 1)
        self.assertEqual(e2e.wait_text(self.config, lambda t: t == want), want)

if __name__ == "__main__":
    e2e.main()
