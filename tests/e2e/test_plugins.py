"""The hub's plug-ins, reached through `ctl` on a running hub: the scan lists
the test plug-ins `ZELMOR_PLUGIN_PATH` names and this machine's installed
ones (Debian's zam-plugins, where installed)."""

import os
import signal
import socket
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from test_audio_send import Rtp
from test_mix_edits import write_tone

FIXTURES = Path(os.environ.get("ZELMOR_PLUGIN_FIXTURES", "/nonexistent"))
ZAM_EQ = Path("/usr/lib/clap/ZamEQ2.clap")
ZAM_COMP = Path("/usr/lib/clap/ZamComp.clap")


class PluginScanTest(unittest.TestCase):
    def start(self, only: bool):
        gain = FIXTURES / "clap" / "gain.clap"
        bundle = FIXTURES / "vst3" / "halvo-gain.vst3"
        if not gain.exists() or not bundle.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, console = self.home.write_ports_config()
        env = {"ZELMOR_PLUGIN_PATH": f"{gain}:{bundle}/", "ZELMOR_PLUGIN_PATH_ONLY": "1" if only else None}
        self.gain, self.bundle = str(gain), f"{bundle}/"
        return e2e.ConsoleHub.start(self, self.home, console, env=env)

    def test_the_scan_lists_the_named_bundles_and_the_installed_plugins(self):
        hub = self.start(only=False)
        listed = hub.ctl("plugin_scan", {})
        by_path = {(p["format"], p["id"]): p["path"] for p in listed["plugins"]}
        self.assertEqual(by_path[("clap", "org.halvo.test.gain")], self.gain)
        self.assertIn(self.bundle, {p["path"] for p in listed["plugins"] if p["format"] == "vst3"})
        if ZAM_EQ.exists():
            self.assertEqual(by_path[("clap", "com.zamaudio.ZamEQ2")], str(ZAM_EQ))
            self.assertIn("/usr/lib/vst3/ZamEQ2.vst3", {p["path"].rstrip("/") for p in listed["plugins"]})
        names = [(p.get("name") or p["id"]).lower() for p in listed["plugins"]]
        self.assertEqual(names, sorted(names), "sorted by the lower-cased name")

    def test_only_the_named_bundles_with_the_switch(self):
        hub = self.start(only=True)
        listed = hub.ctl("plugin_scan", {"retry": True})
        self.assertEqual({p["path"] for p in listed["plugins"]}, {self.gain, self.bundle})
        self.assertEqual(listed["failures"], [])


class PluginOnMainTest(unittest.TestCase):
    """The test gain on `main`, heard by an outside receiver of the hub's
    RTP stream: its parameter lowers the level, bypass restores it, and the
    routing keeps the slot with its state across a restart."""

    def setUp(self):
        self.gain = FIXTURES / "clap" / "gain.clap"
        if not self.gain.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, self.console = self.home.write_ports_config()
        config = self.home.config_dir
        clip = self.home.root / "tone.wav"
        write_tone(clip, 1000.0, 0.5, 2.0)
        (config / "inputs").mkdir(parents=True)
        (config / "inputs" / "default.toml").write_text(
            "format = 1\n[[input]]\nname = \"local\"\n[[input.channel]]\n"
            f"name = \"tone\"\nkind = \"audio\"\nsource = \"clip:{clip}\"\nbpm = 120.0\nbars = 1\n")
        self.receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.receiver.bind(("127.0.0.1", 0))
        self.receiver.settimeout(5)
        self.addCleanup(self.receiver.close)
        (config / "outputs").mkdir(parents=True)
        (config / "outputs" / "default.toml").write_text(
            "format = 1\n[[dest]]\nname = \"stream\"\nhost = \"127.0.0.1\"\n"
            f"rtp_port = {self.receiver.getsockname()[1]}\n")
        self.folder = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default"
        self.folder.mkdir(parents=True)
        self.routing = self.folder / "routing.toml"
        self.routing.write_text("format = 1\n\n# tonight's routing\n")

    def listen_until(self, accept, what: str, hub, packets: int = 20, timeout: float = 30) -> None:
        deadline, run = time.monotonic() + timeout, 0
        while run < packets and time.monotonic() < deadline:
            packet = Rtp(self.receiver.recv(65536))
            peak = max(abs(s) for s in packet.samples) / 32768
            run = run + 1 if accept(peak) else 0
        self.assertEqual(run, packets, f"the stream never carried {what}\n--- hub\n{hub.stderr}")

    def start(self):
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        hub.call("link_set_playing", {"playing": True})
        return hub

    def landed(self, hub) -> dict:
        """The state once the routing's slots, listed as loading while the hub
        starts, have each landed loaded or dry."""
        return hub.state_until(lambda s: s.get("plugins") and all(p["status"] != "loading" for p in s["plugins"]))

    def test_the_gain_on_main_changes_what_is_heard_and_comes_back_after_a_restart(self):
        hub = self.start()
        full = lambda peak: 0.4 < peak < 0.6  # noqa: E731
        half = lambda peak: 0.2 < peak < 0.3  # noqa: E731
        self.listen_until(full, "the tone in main", hub)

        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})
        self.assertEqual((slot["name"], slot["status"], slot["plugin"]["id"]), ("main", "ready", "org.halvo.test.gain"))
        self.assertEqual([p["label"] for p in slot["params"]], ["Gain"])
        self.listen_until(full, "the tone through the gain at unity", hub)
        # Gain is 0..2: a quarter of the way is a factor of 0.5.
        hub.ctl("plugin_set_param", {"slot": "main", "param": 1, "value": 0.25})
        self.listen_until(half, "the tone at half", hub)
        hub.ctl("plugin_bypass", {"slot": "main", "bypass": True})
        self.listen_until(full, "the tone with the gain bypassed", hub)
        hub.ctl("plugin_bypass", {"slot": "main", "bypass": False})
        self.listen_until(half, "the tone at half again", hub)
        self.assertIn("main-2", hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})["name"])
        hub.ctl("plugin_move", {"slot": "main-2", "index": 0})
        self.assertEqual([p["name"] for p in hub.ctl("get_state")["plugins"]], ["main-2", "main"])
        self.assertIn("their editors can't open", hub.refusal("plugin_editor", {"slot": "main", "open": True}))
        self.assertIn("nothing to retry", hub.refusal("plugin_retry", {"slot": "main"}))
        self.assertIn("slot \"current\" is reserved",
                      hub.refusal("plugin_load", {"mix": "main", "path": str(self.gain), "slot": "current"}))
        hub.ctl("plugin_unload", {"slot": "main-2"})
        self.assertIn("has no parameter 9", hub.refusal("plugin_set_param", {"slot": "main", "param": 9, "value": 0.5}))
        # Edits are undone: a parameter, and an unload with the plug-in's state.
        hub.ctl("plugin_set_param", {"slot": "main", "param": 1, "value": 0.75})
        self.listen_until(lambda peak: 0.7 < peak < 0.8, "the tone at one and a half", hub)
        hub.ctl("undo", {})
        self.listen_until(half, "the tone at half after the undo", hub)
        hub.ctl("plugin_unload", {"slot": "main"})
        self.listen_until(full, "the tone without the gain", hub)
        hub.ctl("undo", {})
        self.listen_until(half, "the gain back at its half", hub)
        self.assertIn("no plugin slot", hub.refusal("plugin_unload", {"slot": "nope"}))

        # The routing keeps the slot, and its state beside it.
        state_file = self.folder / "plugins" / "main.state"
        # An earlier save (main-2 still loaded) may be on disk first: wait
        # for the one that follows the last edit.
        def settled() -> bool:
            now = self.routing.read_text()
            return '[[plugin]]\nname = "main"' in now and "main-2" not in now and state_file.exists()

        deadline = time.monotonic() + 15
        while not settled() and time.monotonic() < deadline:
            time.sleep(0.2)
        text = self.routing.read_text()
        self.assertIn("# tonight's routing", text)
        self.assertIn('[[plugin]]\nname = "main"', text)
        self.assertIn('state = "plugins/main.state"', text)
        self.assertNotIn("main-2", text)
        self.assertNotIn("bypass", text)
        hub.stop()

        again = self.start()
        slots = again.state_until(lambda s: any(p["status"] == "ready" for p in s.get("plugins", [])))["plugins"]
        self.assertEqual([(p["name"], p["status"]) for p in slots], [("main", "ready")])
        self.listen_until(half, "the tone at the saved half after the restart", again)


    def test_a_value_set_on_a_mix_nothing_plays_reaches_the_plugin_and_its_saved_state(self):
        self.routing.write_text('format = 1\n[[mix]]\nname = "band"\n')
        bundle = FIXTURES / "vst3" / "halvo-gain.vst3"
        # The VST3 one with its component and controller apart.
        where = {"clap": {"path": str(self.gain)},
                 "vst3": {"path": str(bundle), "id": "halvo.split.gain".encode().hex()}}
        hub = self.start()

        def until(accept, what: str, on) -> None:
            deadline = time.monotonic() + 10
            while not accept() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(accept(), f"{what}\n--- hub\n{on.stderr}")

        value = lambda on, name: on.ctl("plugin_params", {"slot": name})["params"][0]["value"]  # noqa: E731
        for name, load in where.items():
            slot = hub.ctl("plugin_load", {"mix": "band", "slot": name, **load})
            self.assertEqual(slot["status"], "ready")
            state = self.folder / "plugins" / f"{name}.state"
            until(state.exists, f"{name}: the state written after the load", hub)
            loaded = state.read_bytes()
            hub.ctl("plugin_set_param", {"slot": name, "param": slot["params"][0]["id"], "value": 0.25})
            # What the plug-in itself answers, not the value the hub shows.
            until(lambda: abs(value(hub, name) - 0.25) < 1e-6, f"{name}: the plug-in holding the value", hub)
            until(lambda: state.read_bytes() != loaded, f"{name}: the state saved with the value", hub)
        hub.stop()

        again = self.start()
        again.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"] * len(where))
        for name in where:
            self.assertAlmostEqual(value(again, name), 0.25, places=6, msg=f"{name}\n{again.stderr}")

    def test_a_loaded_slots_table_says_its_format_after_where_it_sits(self):
        bundle = FIXTURES / "vst3" / "halvo-gain.vst3"
        split = "halvo.split.gain".encode().hex()
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "slot": "c", "path": str(self.gain)})
        hub.ctl("plugin_load", {"mix": "main", "slot": "v", "path": str(bundle), "id": split})
        text = e2e.wait_text(self.routing, lambda t: "plugins/c.state" in t and "plugins/v.state" in t, timeout=20)
        tables = [t.split("\n\n")[0].strip() for t in text.split("[[plugin]]\n")[1:]]
        self.assertEqual(tables, [
            f'name = "c"\nmix = "main"\nformat = "clap"\nid = "org.halvo.test.gain"\npath = "{self.gain}"\n'
            'state = "plugins/c.state"',
            f'name = "v"\nmix = "main"\nformat = "vst3"\nid = "{split}"\npath = "{bundle}"\n'
            'state = "plugins/v.state"',
        ], text)
        self.assertIn("# tonight's routing", text)
        hub.stop()
        again = self.start()
        slots = self.landed(again)["plugins"]
        self.assertEqual([(p["name"], p["status"], p["plugin"]["format"]) for p in slots],
                         [("c", "ready", "clap"), ("v", "ready", "vst3")], again.stderr)

    def test_an_action_message_drives_the_gain_live(self):
        hub = self.start()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})
        self.assertEqual(slot["status"], "ready")
        self.listen_until(lambda peak: 0.4 < peak < 0.6, "the tone through the gain at unity", hub)
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)
        # The live control engine moves the parameter (0..1 over its range):
        # a quarter is a factor of 0.5. The state shows the value the plug-in
        # plays, as a window's knob must; the routing saves nothing of it.
        saved_routing = e2e.wait_text(self.routing, lambda t: "[[plugin]]" in t)
        sender.send(self.osc_port, "/zelmor/action/plugin/main/1", 0.25)
        self.listen_until(lambda peak: 0.2 < peak < 0.3, "the tone at half from the action", hub)
        held = hub.answer_until("plugin_params", lambda p: abs(p["params"][0]["value"] - 0.25) < 1e-3,
                                params={"slot": "main"})
        self.assertAlmostEqual(held["params"][0]["value"], 0.25, places=3)
        state = hub.state_until(lambda s: abs(s["plugins"][0]["params"][0]["value"] - 0.25) < 1e-3, timeout=10)
        [shown] = state["plugins"]
        self.assertEqual(shown["name"], "main")
        self.assertAlmostEqual(shown["params"][0]["value"], 0.25, places=3)
        self.assertFalse(state["layers"]["routing"]["dirty"], state["layers"]["routing"])
        time.sleep(1.5)
        self.assertEqual(self.routing.read_text(), saved_routing)
        actions = [a["action"] for a in hub.ctl("list_actions", {})["actions"]]
        self.assertIn("plugin/main/1", actions)

    def test_a_channel_removed_takes_its_plugin_slots_with_it_and_undo_brings_them_back(self):
        hub = self.start()
        hub.ctl("plugin_load", {"channel": "local\u00b7tone", "path": str(self.gain)})
        slots = lambda: [(s["name"], s.get("channel")) for s in hub.ctl("get_state")["plugins"]]  # noqa: E731
        self.assertEqual(slots(), [("tone", "local\u00b7tone")])
        hub.ctl("remove_input", {"input": "tone"})
        self.assertEqual(slots(), [])
        hub.ctl("undo", {})
        self.assertEqual(slots(), [("tone", "local\u00b7tone")])

    def heard_through_rename(self, op: str, params: dict, point: str, was: str, now: str) -> None:
        """ZamEQ2 on the point at its Master Gain's bottom (-12 dB: the tone
        from 0.5 to 0.125), or the test gain at half where it is not
        installed, stays in the sound after the rename, its undo and its
        redo, long after each."""
        if ZAM_EQ.exists():
            path, param, value, quiet = ZAM_EQ, 10, 0.0, lambda peak: 0.09 < peak < 0.17  # noqa: E731
        else:
            path, param, value, quiet = self.gain, 1, 0.25, lambda peak: 0.2 < peak < 0.3  # noqa: E731
        hub = self.start()
        self.listen_until(lambda peak: 0.4 < peak < 0.6, "the tone dry", hub)
        hub.ctl("plugin_load", {point: was, "slot": "eq", "path": str(path)})
        hub.ctl("plugin_set_param", {"slot": "eq", "param": param, "value": value})
        self.listen_until(quiet, "the tone through the EQ", hub)
        for step, at in ((op, now), ("undo", was), ("redo", now)):
            hub.ctl(step, params if step == op else {})
            slots = [(s["name"], s.get(point), s["status"]) for s in hub.ctl("get_state")["plugins"]]
            self.assertEqual(slots, [("eq", at, "ready")], step)
            self.listen_until(quiet, f"the tone through the EQ after {step}", hub, packets=400)

    def test_a_renamed_channel_keeps_its_plugin_in_the_sound(self):
        self.heard_through_rename("rename_input", {"input": "tone", "to": "sine"}, "channel",
                                  "local\u00b7tone", "local\u00b7sine")

    def test_a_renamed_destination_keeps_its_plugin_in_the_sound(self):
        self.heard_through_rename("rename_destination", {"name": "stream", "to": "booth"}, "output",
                                  "stream", "booth")

    def test_a_plugin_moving_its_own_knob_is_one_undoable_edit(self):
        knob = FIXTURES / "clap" / "knob.clap"
        if not knob.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(knob)})
        self.assertEqual((slot["status"], [p["label"] for p in slot["params"]]), ("ready", ["Level"]))
        # The knob goes 0.5 → 0.6, 0.7, 0.8 by itself, in one gesture.
        entries = hub.answer_until("history", lambda h: h["entries"] and h["entries"][-1]["label"] == "main Level",
                                   params={})["entries"]
        self.assertAlmostEqual(hub.ctl("get_state")["plugins"][0]["params"][0]["value"], 0.8, places=6)
        self.assertEqual((entries[-1]["label"], entries[-1]["author"]), ("main Level", "gui"))
        journal = [(next(iter(e["request"])), e["author"]) for e in hub.ctl("journal", {})["entries"]]
        self.assertEqual(journal[-5:], [("gesture_begin", "gui")] + [("plugin_set_param", "gui")] * 3 +
                         [("gesture_end", "gui")])
        # One undo takes the drag back, in the plug-in too.
        hub.ctl("undo", {})
        self.assertEqual(hub.ctl("get_state")["plugins"][0]["params"][0]["value"], 0.5)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            value = hub.ctl("plugin_params", {"slot": "main"})["params"][0]["value"]
            if abs(value - 0.5) < 1e-6:
                break
            time.sleep(0.05)
        self.assertAlmostEqual(value, 0.5, places=6)

    def test_a_plugin_without_state_moving_its_knob_every_block_is_said_once(self):
        chatty = FIXTURES / "clap" / "chatty.clap"
        if not chatty.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "path": str(chatty)})
        line = "plugins: main's state after an edit in its editor: failed to load plugin: plugin does not support state"
        hub.wait_stderr(line, timeout=20)
        # It pushes its knob on every block: hundreds of reads a second fail
        # alike, and the log says so once. The restart it asks for as it is
        # activated is that activation's: the slot plays on, answering.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            hub.ctl("plugin_params", {"slot": "main"})
        self.assertEqual(hub.stderr.count("state after an edit in its editor"), 1, hub.stderr[-3000:])
        self.assertNotIn("main restarts, as its plugin asked", hub.stderr)

    def test_a_plugin_slow_to_print_a_value_holds_up_no_other_call(self):
        slow = FIXTURES / "clap" / "slow.clap"
        if not slow.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(slow)})
        self.assertEqual(slot["params"][0]["text"], "level 50%")
        # The plug-in takes two seconds over the new value's text: the edit
        # and the calls after it answer meanwhile, with the text it had.
        hub.ctl("plugin_set_param", {"slot": "main", "param": 1, "value": 0.75})
        param = hub.ctl("get_state")["plugins"][0]["params"][0]
        self.assertEqual((param["value"], param["text"]), (0.75, "level 50%"))
        shown = hub.state_until(lambda s: s["plugins"][0]["params"][0]["text"] != "level 50%", timeout=10)
        self.assertEqual(shown["plugins"][0]["params"][0]["text"], "level 75%")

    def late_plugin(self) -> Path:
        late = FIXTURES / "clap" / "late.clap"
        if not late.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        return late

    def answered_during(self, hub, page, call_id: int, method: str, params: dict,
                        asked: float | None = None) -> tuple[list[float], dict]:
        """How long `get_state` took, five times, while a page's call waited on
        a plug-in that sleeps ten seconds in its start; and the state then.
        A page asks, as it waits longer than ctl's five seconds. `asked`:
        when the plug-in was asked to start, if before this call."""
        asked = asked or time.monotonic()
        page.send({"t": "call", "id": call_id, "method": method, "params": params})
        time.sleep(1.0)
        return self.states_meanwhile(hub, method, asked)

    # How long the late plug-in sleeps in its start, at the least.
    LATE_START = 10.0

    def states_meanwhile(self, hub, what: str, asked: float) -> tuple[list[float], dict]:
        """How long `get_state` took, five times, while a plug-in sleeps in
        its start, asked to start at `asked` (monotonic); and the state then."""
        took = []
        for _ in range(5):
            begun = time.monotonic()
            state = hub.ctl("get_state")
            took.append(time.monotonic() - begun)
        print(f"get_state during {what}: {', '.join(f'{t * 1000:.0f} ms' for t in took)}")
        # None of them waited on the plug-in: all five answered before its
        # start could have ended. How fast each one answers is the machine's
        # (about 0.07 s on a quiet one; two cores shared with other hubs
        # once held one ctl call for 6.7 s, ending well inside the start).
        within = time.monotonic() - asked
        self.assertLess(within, self.LATE_START,
                        f"{what}: the calls ended {within:.1f} s after the late plug-in was asked to start: {took}")
        return took, state

    def start_with_late_routing(self):
        """A hub whose routing puts the late plug-in on main, as it starts."""
        late = self.late_plugin()
        self.routing.write_text(f"format = 1\n\n[[plugin]]\nname = \"late\"\nmix = \"main\"\npath = \"{late}\"\n")
        begun = time.monotonic()
        hub = e2e.ConsoleHub.start(self, self.home, self.console)
        print(f"started in {(time.monotonic() - begun) * 1000:.0f} ms")
        return hub, begun

    def test_a_plugin_slow_to_start_holds_up_no_other_call_while_it_loads(self):
        late = self.late_plugin()
        hub = self.start()
        begun = time.monotonic()
        hub.ctl("get_state")
        print(f"get_state alone: {(time.monotonic() - begun) * 1000:.0f} ms")
        with e2e.ConsoleSocket(self.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            _, state = self.answered_during(hub, page, 1, "plugin_load", {"mix": "main", "path": str(late)})
            # Every call meanwhile answers with the state as it was.
            self.assertEqual(state["plugins"], [])
            loaded = page.recv_until(lambda m: m["t"] == "result" and m["id"] == 1, timeout=40)
        self.assertEqual((loaded["ok"]["name"], loaded["ok"]["status"]), ("main", "ready"), loaded)
        self.assertEqual([p["name"] for p in hub.ctl("get_state")["plugins"]], ["main"])

    def test_a_routing_slow_to_start_lists_its_slot_as_loading_and_holds_up_no_call_as_the_hub_starts(self):
        hub, begun = self.start_with_late_routing()
        _, state = self.states_meanwhile(hub, "the start-up load", begun)
        self.assertEqual([(p["name"], p["status"]) for p in state["plugins"]], [("late", "loading")])
        for method, params in [("plugin_set_param", {"slot": "late", "param": 1, "value": 0.5}),
                               ("plugin_unload", {"slot": "late"})]:
            self.assertIn('slot "late" is still loading', hub.refusal(method, params))
        landed = hub.state_until(lambda s: s["plugins"][0]["status"] != "loading", timeout=40)
        self.assertEqual(landed["plugins"][0]["status"], "ready", landed["plugins"])

    def test_an_undo_that_puts_a_slow_plugin_back_into_a_running_slot_lists_it_as_loading_and_holds_up_no_call(self):
        hub, _ = self.start_with_late_routing()
        landed = hub.state_until(lambda s: s["plugins"][0]["status"] != "loading", timeout=40)
        self.assertEqual(landed["plugins"][0]["status"], "ready", landed["plugins"])
        hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain), "slot": "late"})
        # The undo puts the late plug-in back where the gain runs: it answers
        # at once, and the slot is listed as loading while it starts again.
        begun = time.monotonic()
        hub.ctl("undo", {})
        print(f"undo answered in {(time.monotonic() - begun) * 1000:.0f} ms")
        _, state = self.states_meanwhile(hub, "the undo's reload", begun)
        slot = state["plugins"][0]
        self.assertEqual((slot["name"], slot["status"], slot["plugin"]["id"]),
                         ("late", "loading", "org.halvo.test.late"))
        self.assertIn('slot "late" is still loading',
                      hub.refusal("plugin_set_param", {"slot": "late", "param": 1, "value": 0.5}))
        back = hub.state_until(lambda s: s["plugins"][0]["status"] != "loading", timeout=40)
        self.assertEqual((back["plugins"][0]["status"], back["plugins"][0]["plugin"]["id"]),
                         ("ready", "org.halvo.test.late"), back["plugins"])
        print(f"the late plug-in was back {(time.monotonic() - begun):.1f} s after the undo")

    def test_a_plugin_slow_to_start_holds_up_no_other_call_while_a_routing_lands_an_undo_or_a_save(self):
        late = self.late_plugin()
        other = self.folder.parent / "late"
        other.mkdir()
        (other / "routing.toml").write_text(f"format = 1\n\n[[plugin]]\nname = \"late\"\nmix = \"main\"\n"
                                            f"path = \"{late}\"\n")
        hub = self.start()
        names = lambda s: [(p["name"], p["status"]) for p in s.get("plugins", [])]  # noqa: E731
        with e2e.ConsoleSocket(self.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            # A routing whose slot starts late: the running one plays on
            # until its plug-in is in, then it lands whole.
            _, state = self.answered_during(hub, page, 1, "layer_switch", {"layer": "routing", "name": "late"})
            self.assertEqual(state["plugins"], [])
            landed = hub.state_until(lambda s: names(s) == [("late", "ready")], timeout=40)
            self.assertEqual(landed["layers"]["routing"]["current"], "late")
            # An undo that brings the slot back loads it as the load did.
            hub.ctl("plugin_unload", {"slot": "late"})
            _, state = self.answered_during(hub, page, 2, "undo", {})
            self.assertEqual(state["plugins"], [])
            undone = page.recv_until(lambda m: m["t"] == "result" and m["id"] == 2, timeout=40)
            self.assertIn("ok", undone)
            self.assertEqual(names(hub.ctl("get_state")), [("late", "ready")])
            # A routing saved by hand asks the running gain for its state
            # while the plug-ins' thread is busy starting another late one.
            hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain), "slot": "g"})
            hub.ctl("plugin_set_param", {"slot": "g", "param": 1, "value": 0.25})
            again = time.monotonic()
            page.send({"t": "call", "id": 3, "method": "plugin_load",
                       "params": {"mix": "main", "path": str(late), "slot": "again"}})
            self.answered_during(hub, page, 4, "layer_save", {"layer": "routing"}, again)
            results = {}
            while len(results) < 2:
                got = page.recv_until(lambda m: m["t"] == "result" and m["id"] in (3, 4), timeout=40)
                results[got["id"]] = got
            self.assertIn("ok", results[4])
            self.assertEqual(results[3]["ok"]["status"], "ready", results[3])
        text = (other / "routing.toml").read_text()
        self.assertIn('state = "plugins/g.state"', text)
        self.assertTrue((other / "plugins" / "g.state").exists())

    def test_what_a_plugin_moves_by_itself_is_shown_never_undone_and_its_load_is_on_disk(self):
        meter = FIXTURES / "clap" / "meter.clap"
        if not meter.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(meter)})
        self.assertEqual([p["label"] for p in slot["params"]], ["Drift", "Level"])
        # Written within the autosave's delay while the meter keeps moving
        # (each move once put the save off again).
        deadline = time.monotonic() + 3
        while 'name = "main"' not in self.routing.read_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn('name = "main"', self.routing.read_text())
        # The drift it made by itself and the meter are shown ...
        params = lambda s: {p["label"]: p for p in s["plugins"][0]["params"]}  # noqa: E731
        shown = params(hub.state_until(lambda s: params(s)["Drift"]["value"] == 0.25))
        self.assertEqual(shown["Drift"]["text"], "by 25%")
        levels = set()
        for _ in range(20):
            levels.add(params(hub.ctl("get_state"))["Level"]["value"])
            time.sleep(0.05)
        self.assertGreater(len(levels), 3, levels)
        # ... and none of it is an edit: the history and the journal hold the load alone.
        time.sleep(1)
        self.assertEqual([(e["label"], e["author"]) for e in hub.ctl("history", {})["entries"]],
                         [("load plugin", "ctl")])
        self.assertEqual([next(iter(e["request"])) for e in hub.ctl("journal", {})["entries"]], ["plugin_load"])
        hub.ctl("undo", {})
        self.assertEqual(hub.ctl("get_state").get("plugins", []), [])

    def test_zamcomp_s_meters_are_no_edits_and_an_undo_after_its_load_undoes_the_load(self):
        if not ZAM_COMP.exists():
            self.skipTest(f"{ZAM_COMP} is not installed")
        hub = self.start()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(ZAM_COMP)})
        # Its meters (read-only) run once an edit has woken it; the history
        # keeps the user's two edits alone.
        hub.ctl("plugin_set_param", {"slot": "main", "param": slot["params"][4]["id"], "value": 0.2})
        time.sleep(2)
        self.assertEqual([e["author"] for e in hub.ctl("history", {})["entries"]], ["ctl", "ctl"])
        self.assertEqual(len(hub.ctl("journal", {})["entries"]), 2)
        for _ in range(2):
            hub.ctl("undo", {})
        self.assertEqual(hub.ctl("get_state").get("plugins", []), [])

    def test_a_vst3_slot_answers_the_value_set_and_its_state_file_goes_and_comes_back_with_it(self):
        bundle = FIXTURES / "vst3" / "halvo-gain.vst3"
        if not bundle.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        hub = self.start()
        # Its component and controller apart, as most VST3 plug-ins have them.
        split = "halvo.split.gain".encode().hex()
        slot = hub.ctl("plugin_load", {"mix": "main", "path": str(bundle), "id": split})
        gain = slot["params"][0]["id"]
        hub.ctl("plugin_set_param", {"slot": "main", "param": gain, "value": 0.3})
        value = lambda: hub.ctl("plugin_params", {"slot": "main"})["params"][0]["value"]  # noqa: E731
        deadline = time.monotonic() + 5
        while abs(value() - 0.3) > 1e-6 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertAlmostEqual(value(), 0.3, places=6)

        state = self.folder / "plugins" / "main.state"

        def until(accept, what: str) -> None:
            deadline = time.monotonic() + 10
            while not accept() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(accept(), f"{what}\n--- hub\n{hub.stderr}")

        until(lambda: state.exists() and "plugins/main.state" in self.routing.read_text(), "the state written")
        time.sleep(0.7)  # past the autosave of the last edit
        kept = state.read_bytes()
        hub.ctl("plugin_unload", {"slot": "main"})
        until(lambda: not state.exists(), "the state file gone with its slot")
        hub.ctl("undo", {})
        until(lambda: state.exists() and state.read_bytes() == kept, "the state file back as it was")
        for _ in range(2):  # the parameter, then the load
            hub.ctl("undo", {})
        until(lambda: not state.exists() and "[[plugin]]" not in self.routing.read_text(), "the load undone on disk")

    def test_plugins_without_state_keep_their_values_across_a_restart(self):
        # ZamEQ2's CLAP build and the test "latent" give no state: the routing
        # keeps their settings as parameters.
        pair = FIXTURES / "clap" / "pair.clap"
        slots = [("mix", {"path": str(pair), "id": "org.halvo.test.latent"}, 3, 0.2)]
        if ZAM_EQ.exists():
            slots.append(("eq", {"path": str(ZAM_EQ)}, 10, 0.0))  # Master Gain at -12 dB
        hub = self.start()
        for name, where, param, value in slots:
            slot = hub.ctl("plugin_load", {"mix": "main", "slot": name, **where})
            self.assertTrue(slot.get("kept_as_params"), slot)
            hub.ctl("plugin_set_param", {"slot": name, "param": param, "value": value})
        deadline = time.monotonic() + 10
        while self.routing.read_text().count("params = {") < len(slots) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.7)  # past the autosave of the last edit
        text = self.routing.read_text()
        self.assertIn("params = { 3 = 20", text)
        self.assertNotIn("state =", text)
        hub.stop()

        again = self.start()
        again.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready"] * len(slots))
        for name, _, param, value in slots:
            params = {p["id"]: p for p in again.ctl("plugin_params", {"slot": name})["params"]}
            self.assertAlmostEqual(params[param]["value"], value, places=4, msg=f"{name}\n{again.stderr}")
        self.assertIn("its settings are kept as its parameters", again.stderr)

    def test_a_routing_s_slots_load_or_stay_dry_saying_why(self):
        self.routing.write_text(
            "format = 1\n\n[[plugin]]\nname = \"gain\"\nmix = \"main\"\n"
            f"path = \"{self.gain}\"\nstate = \"../../../../etc/hostname\"\n\n"
            "[[plugin]]\nname = \"gone\"\nmix = \"main\"\nid = \"org.nobody.eq\"\npath = \"/nowhere/eq.clap\"\n\n"
            "[[plugin]]\nname = \"lost\"\nchannel = \"nope\"\npath = \"/nowhere/x.clap\"\n")
        hub = self.start()
        slots = {p["name"]: p for p in self.landed(hub)["plugins"]}
        self.assertEqual(slots["gain"]["status"], "ready")
        self.assertEqual(slots["gone"]["status"], "missing")
        self.assertEqual(slots["gone"]["error"], "clap plugin \"org.nobody.eq\" is not on this machine "
                         "(not at /nowhere/eq.clap, and plugin_scan does not list it)")
        self.assertEqual((slots["lost"]["status"], slots["lost"]["error"]), ("missing", 'no channel "nope"'))
        self.assertIn("no state at ../../../../etc/hostname", hub.stderr)
        # A retry of a slot that still cannot load answers; the slot stays dry, its load failed.
        hub.ctl("plugin_retry", {"slot": "gone"})
        self.assertEqual([p["status"] for p in hub.ctl("get_state")["plugins"]], ["ready", "failed", "missing"])
        self.listen_until(lambda peak: 0.4 < peak < 0.6, "the tone through the routing's gain", hub)

    def test_a_slot_passing_dry_keeps_its_status_and_reason_through_undo_and_redo(self):
        self.routing.write_text(
            "format = 1\n\n[[plugin]]\nname = \"gone\"\nmix = \"main\"\nid = \"org.nobody.eq\"\n"
            "path = \"/nowhere/eq.clap\"\nparams = { 1 = 0.25 }\n")
        hub = self.start()
        dry = lambda: [(p["name"], p["status"], p.get("error")) for p in hub.ctl("get_state")["plugins"]]  # noqa: E731
        self.landed(hub)
        was = dry()
        self.assertEqual(was, [("gone", "missing", "clap plugin \"org.nobody.eq\" is not on this machine "
                                "(not at /nowhere/eq.clap, and plugin_scan does not list it)")])
        hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})
        for step in ("undo", "redo"):
            hub.ctl(step, {})
            self.assertEqual(dry()[0], was[0], step)
        deadline = time.monotonic() + 10
        while "params = { 1 = 0.25 }" not in self.routing.read_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("params = { 1 = 0.25 }", self.routing.read_text())

    def test_a_load_that_fails_into_a_used_slot_leaves_the_slot_s_plugin_running_and_saved(self):
        failing = FIXTURES / "clap" / "failing.clap"
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain), "slot": "g"})
        hub.ctl("plugin_set_param", {"slot": "g", "param": 1, "value": 0.25})
        refused = hub.refusal("plugin_load", {"mix": "main", "path": str(failing), "id": "org.halvo.test.no-activate",
                                              "slot": "g"})
        self.assertIn("activate failed", refused)
        slot = hub.ctl("get_state")["plugins"][0]
        self.assertEqual((slot["name"], slot["status"], slot["plugin"]["id"]), ("g", "ready", "org.halvo.test.gain"))
        self.assertAlmostEqual(hub.ctl("plugin_params", {"slot": "g"})["params"][0]["value"], 0.25, places=6)
        self.listen_until(lambda peak: 0.2 < peak < 0.3, "the tone still at half", hub)
        # The next save still has the slot's state.
        hub.ctl("plugin_bypass", {"slot": "g", "bypass": True})
        deadline = time.monotonic() + 10
        while "bypass = true" not in self.routing.read_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn('state = "plugins/g.state"', self.routing.read_text())
        self.assertNotIn("saved no state", hub.stderr)

    def test_a_slot_written_by_hand_waits_in_the_routing_through_saves_for_the_restart(self):
        full = lambda peak: 0.4 < peak < 0.6  # noqa: E731
        half = lambda peak: 0.2 < peak < 0.3  # noqa: E731
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain), "slot": "g"})
        text = e2e.wait_text(self.routing, lambda t: 'state = "plugins/g.state"' in t)
        # A second gain, at half, added by hand after the hub's own slot.
        by_hand = f'[[plugin]]\nname = "half"\nmix = "main"\npath = "{self.gain}"\nparams = {{ 1 = 0.5 }}\n'
        self.routing.write_text(text + "\n" + by_hand)
        answer = hub.ctl("reload", {})
        self.assertIn("the routing's [[plugin]] slots changed: they take effect when the hub restarts",
                      answer["skipped"])
        self.listen_until(full, "the tone as it was: the new slot waits for the restart", hub)
        # An edit of the running slot is saved, and the hand-written table with it.
        hub.ctl("plugin_bypass", {"slot": "g", "bypass": True})
        text = e2e.wait_text(self.routing, lambda t: "bypass = true" in t)
        self.assertIn("bypass = true", text)
        self.assertIn(by_hand, text)
        hub.stop()

        again = self.start()
        slots = self.landed(again)["plugins"]
        self.assertEqual([(p["name"], p["status"], p.get("bypass", False)) for p in slots],
                         [("g", "ready", True), ("half", "ready", False)])
        self.listen_until(half, "the tone through the hand-written slot at half", again)

    def test_a_plugin_whose_processing_fails_to_start_passes_dry_as_failed_and_is_saved(self):
        failing = FIXTURES / "clap" / "failing.clap"
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "path": str(failing), "id": "org.halvo.test.no-start", "slot": "ns"})
        said = "failed to load plugin: start_processing failed: Could not start processing"
        slot = hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["failed"])["plugins"][0]
        self.assertEqual((slot["status"], slot.get("error")), ("failed", said), hub.stderr)
        self.assertIn("plugin: start_processing failed, passing audio through dry: " + said, hub.stderr)
        self.assertEqual(hub.ctl("get_state")["chains"][0]["latency_samples"], 0)
        self.listen_until(lambda peak: 0.4 < peak < 0.6, "the tone passed dry", hub)
        # A retry loads it again, and it fails again in the same words.
        hub.ctl("plugin_retry", {"slot": "ns"})
        deadline = time.monotonic() + 20
        while hub.stderr.count("passing audio through dry: " + said) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        again = hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["failed"])["plugins"][0]
        self.assertEqual(again.get("error"), said, hub.stderr)
        # Its table stays in the routing, to be loaded again at the next start.
        text = e2e.wait_text(self.routing, lambda t: 'id = "org.halvo.test.no-start"' in t)
        self.assertIn('[[plugin]]\nname = "ns"\n', text)
        self.assertIn(f'path = "{failing}"', text)

    def test_undoing_a_move_moves_the_slot_back_with_its_plugin_running(self):
        hub = self.start()
        hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})
        hub.ctl("plugin_set_param", {"slot": "main", "param": 1, "value": 0.25})
        hub.ctl("plugin_move", {"slot": "main", "index": 0, "channel": "tone"})
        for step, point in (("undo", ("mix", "main")), ("redo", ("channel", "local·tone"))):
            hub.ctl(step, {})
            slot = hub.ctl("get_state")["plugins"][0]
            self.assertEqual((slot["status"], slot.get(point[0])), ("ready", point[1]), step)
        # Moved, not loaded again: one load, and the plug-in keeps its value.
        self.assertEqual(hub.stderr.count("main loaded Gain"), 1, hub.stderr)
        self.assertAlmostEqual(hub.ctl("plugin_params", {"slot": "main"})["params"][0]["value"], 0.25, places=6)

    def test_a_plugin_file_that_crashes_in_its_entry_fails_its_slot_and_the_hub_lives_on(self):
        crashing = FIXTURES / "clap" / "crashing-entry.clap"
        if not crashing.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        # The routing's plug-in file was replaced, since it was saved, by one
        # whose entry crashes.
        replaced = self.home.root / "plugins" / "eq.clap"
        replaced.parent.mkdir()
        replaced.write_bytes(crashing.read_bytes())
        self.routing.write_text(
            "format = 1\n\n[[plugin]]\nname = \"eq\"\nmix = \"main\"\nid = \"org.halvo.test.gain\"\n"
            f"path = \"{replaced}\"\nparams = {{ 1 = 0.5 }}\n")
        crashed = f"failed to load plugin: {replaced}: it crashed while it was probed (signal 4, "
        hub = self.start()
        slot = hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["failed"])["plugins"][0]
        self.assertIn(crashed, slot["error"])
        self.assertIn(crashed, hub.refusal("plugin_load", {"mix": "main", "path": str(replaced), "slot": "other"}))
        self.assertEqual(hub.ctl("plugin_load", {"mix": "main", "path": str(self.gain)})["status"], "ready")
        # The failed slot's table is saved as it was read.
        deadline = time.monotonic() + 10
        while "[[plugin]]\nname = \"main\"" not in self.routing.read_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        text = self.routing.read_text()
        self.assertIn(f"name = \"eq\"\nmix = \"main\"\nid = \"org.halvo.test.gain\"\npath = \"{replaced}\"", text)
        self.assertIn("params = { 1 = 0.5 }", text)

    def test_files_cut_short_are_refused_and_the_hub_lives_on(self):
        library = FIXTURES / "vst3" / "halvo-gain.vst3" / "Contents" / "x86_64-linux" / "halvo-gain.so"
        crashing = FIXTURES / "clap" / "crashing-entry.clap"
        if not library.exists() or not crashing.exists():
            self.skipTest(f"the test plug-ins are not built ({FIXTURES})")
        # Cut where the loader would map pages the files no longer have.
        cut_clap = self.home.home / ".clap" / "cut.clap"
        cut_clap.parent.mkdir(parents=True)
        cut_clap.write_bytes(self.gain.read_bytes()[:4096])
        # A whole plug-in whose own code crashes as soon as it is probed.
        (self.home.home / ".clap" / "crashing.clap").write_bytes(crashing.read_bytes())
        (self.home.home / ".clap" / "gain.clap").write_bytes(self.gain.read_bytes())
        cut_vst3 = self.home.home / ".vst3" / "cut.vst3"
        cut_so = cut_vst3 / "Contents" / "x86_64-linux" / "cut.so"
        cut_so.parent.mkdir(parents=True)
        cut_so.write_bytes(library.read_bytes()[:4096])
        refused = lambda path: f"not a plug-in this machine can load: {path}: it is cut short: 4096 bytes"  # noqa: E731
        self.routing.write_text(
            "format = 1\n\n[[plugin]]\nname = \"gain\"\nmix = \"main\"\n"
            f"path = \"{self.gain}\"\n\n[[plugin]]\nname = \"cut\"\nmix = \"main\"\npath = \"{cut_clap}\"\n")
        hub = self.start()
        slots = {p["name"]: p for p in hub.state_until(
            lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready", "failed"])["plugins"]}
        self.assertIn(refused(cut_clap), slots["cut"]["error"])
        self.assertEqual(slots["cut"]["error"].count(str(cut_clap)), 1, slots["cut"]["error"])

        listed = hub.ctl("plugin_scan", {"retry": True})
        # Each failure names its bundle first, then why.
        self.assertTrue(any(f.startswith(f"{cut_clap}: not a plug-in this machine can load: it is cut short: 4096 "
                                         "bytes") for f in listed["failures"]), listed["failures"])
        self.assertTrue(any(f.startswith(str(cut_vst3)) and refused(cut_so) in f for f in listed["failures"]),
                        listed["failures"])
        self.assertTrue(all(f.startswith("/") for f in listed["failures"]), listed["failures"])
        crashed = self.home.home / ".clap" / "crashing.clap"
        self.assertTrue(any(f"{crashed}: it crashed while it was probed (signal 4, " in f for f in listed["failures"]),
                        listed["failures"])
        self.assertIn("org.halvo.test.gain", {p["id"] for p in listed["plugins"]}, "the other bundles are listed")
        message = hub.refusal("plugin_load", {"mix": "main", "path": str(cut_vst3)})
        self.assertIn(refused(cut_so), message)
        self.assertEqual(message.count(str(cut_vst3)), 1, message)
        self.assertEqual(hub.ctl("get_state")["plugins"][0]["status"], "ready")
        # Quitting with a plug-in loaded ends the hub as the signal says, its
        # plug-ins' thread never running past the program.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            finished = hub.stop(sig)
            self.assertEqual(finished.status, 128 + sig, finished.stderr)
            self.assertNotIn("Sanitizer", finished.stderr)
            if sig == signal.SIGTERM:
                hub = self.start()
                hub.state_until(lambda s: [p["status"] for p in s.get("plugins", [])] == ["ready", "failed"])


if __name__ == "__main__":
    e2e.main()
