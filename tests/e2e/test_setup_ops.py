"""Destinations and inputs set up through `ctl` against a running hub, and
this machine's files as the hub writes them back in place."""

import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest

import zelmor_e2e as e2e
from test_mix_edits import write_tone

INPUTS = (
    "# this machine's inputs, by hand\n"
    "format = 1\n"
    "\n"
    "[[input]]\n"
    'name = "local"\n'
    "\n"
    "# the phone on its own port\n"
    "[[input.channel]]\n"
    'name = "phone"\n'
    "port = {port}   # the phone's app\n"
)


class SetupOpsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, self.osc_port, console = self.home.write_ports_config()
        self.phone_port = e2e.free_port("udp")
        self.inputs = self.home.config_dir / "inputs" / "default.toml"
        self.inputs.parent.mkdir(parents=True, exist_ok=True)
        self.inputs.write_text(INPUTS.format(port=self.phone_port))
        self.outputs = self.home.config_dir / "outputs" / "default.toml"
        self.hub = e2e.ConsoleHub.start(self, self.home, console)

    def test_an_added_destination_is_sent_osc_and_lands_in_the_outputs_file(self):
        lights = e2e.OscPeer()
        self.addCleanup(lights.close)
        self.hub.ctl(
            "add_destination",
            json.dumps({"name": "lights", "target": {"host": "127.0.0.1", "port": lights.port}, "filter": ["/a/"]}),
        )
        row = next(d for d in self.hub.ctl("get_state")["destinations"] if d["name"] == "lights")
        self.assertEqual(row["send"], "osc")

        sender = e2e.OscPeer()
        self.addCleanup(sender.close)
        got = None
        for _ in range(20):
            sender.send(self.phone_port, "/a/fader", 0.5)
            got = lights.recv(0.25)
            if got is not None:
                break
        self.assertIsNotNone(got, self.hub.stderr)
        self.assertIn("/a/fader", [m.address for m in e2e.messages_of(got)])

        text = e2e.wait_text(self.outputs, lambda t: 'name = "lights"' in t)
        self.assertIn(f'[[dest]]\nname = "lights"\nhost = "127.0.0.1"\nport = {lights.port}\n', text)
        self.assertTrue(text.startswith("# outputs.toml"), text)

        self.hub.ctl("remove_destination", '{"name":"lights"}')
        text = e2e.wait_text(self.outputs, lambda t: "lights" not in t)
        self.assertNotIn("lights", text)

    def test_reach_permissions_and_actions_answer(self):
        lights = e2e.OscPeer()
        self.addCleanup(lights.close)
        self.hub.ctl("add_destination",
                     json.dumps({"name": "lights", "target": {"host": "127.0.0.1", "port": lights.port}}))
        # The router reports its destinations' reach every second.
        deadline = time.monotonic() + 30
        while True:
            rows = self.hub.ctl("destination_status")["list"]
            row = next((r for r in rows if r["name"] == "lights"), None)
            if (row and row["lookup"] == "ok") or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertIsNotNone(row, rows)
        self.assertEqual(row["target"], f"127.0.0.1:{lights.port}")
        self.assertEqual(row["lookup"], "ok")
        self.assertIn("rtp_rate", row)
        self.assertIsNone(self.hub.ctl("resolve_destinations"))
        self.hub.wait_stderr("re-resolving destinations")

        permissions = self.hub.ctl("permissions")["permissions"]
        self.assertEqual([p["permission"] for p in permissions],
                         ["screen_recording", "system_audio_recording", "microphone", "camera"])
        actions = self.hub.ctl("list_actions")
        self.assertIn("actions", actions)
        methods = self.hub.call("methods").stdout
        for name in ("resolve_destinations", "destination_status", "permissions", "list_actions"):
            line = next(l for l in methods.splitlines() if l.strip().startswith(name + " "))
            self.assertNotIn("not in this build", line)

    def test_every_refusal_in_its_own_words(self):
        self.hub.ctl("add_destination", '{"name":"td","target":{"host":"10.0.0.5","port":7000}}')
        # The autosave writes on the plane thread: let it land before the calls.
        e2e.wait_text(self.outputs, lambda t: 'name = "td"' in t)
        cases = [
            (["add_destination", '{"name":"a/b","target":{"host":"h","port":1}}'],
             "\"a/b\" is not a destination name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"),
            (["add_destination", '{"name":"td","target":{"host":"h","port":1}}'],
             'there is a destination "td" already'),
            (["add_destination", f'{{"name":"self","target":{{"host":"127.0.0.1","port":{self.osc_port}}}}}'],
             f"port {self.osc_port} is this hub's own OSC port: it would loop back on itself"),
            (["update_destination", '{"name":"gone"}'], 'no destination "gone"; destinations: td'),
            (["update_destination", '{"name":"td","modes":[]}'],
             "td: in no mode it would never be sent anything; remove it instead"),
            (["update_destination", '{"name":"td","mute":true}'],
             "td plays on no output device here (no audio_out): it has no mute"),
            (["add_input", '{"name":"phone","kind":"osc"}'], 'the local hub already has a channel "phone"'),
            (["add_input", '{"name":"x","kind":"osc","source":"y"}'], "an OSC channel has a port, not a source"),
            (["add_input", '{"name":"x","kind":"audio","source":"a","device":"b"}'],
             "give the source once: `source` (or `device`, its older spelling)"),
            (["add_input", '{"name":"x","kind":"device"}'],
             "an announced device's channel comes with its hello; it can't be added"),
            (["set_input_offset", '{"input":"phone","ms":5001}'], "5001 ms is more than the 5000 ms a delay may be"),
            (["update_input", '{"input":"phone","mute":true}'], "local·phone is not an audio channel: it has no mute"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.hub.refusal(*args), f"Error: {args[0]}: {message}")

    def test_an_output_says_the_mix_it_plays_whatever_form_its_list_is_saved_in(self):
        self.hub.ctl("add_destination", {"name": "room", "target": {"host": "", "audio_out": ""}})
        self.hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        # A list at a level, or of several mixes, is saved as `mixes` with no
        # `mix` key: the output still plays its first.
        for mixes, plays in (([{"mix": "replays", "gain_db": -3}], "replays"),
                             ([{"mix": "band"}, {"mix": "main", "gain_db": -6}], "band"),
                             ([{"mix": " replays "}], "replays"),
                             ([{"mix": "main"}], "main")):
            with self.subTest(mixes=mixes):
                self.hub.ctl("set_output_mixes", {"output": "room", "mixes": mixes})
                room = next(d for d in self.hub.ctl("get_state")["destinations"] if d["name"] == "room")
                self.assertEqual((room["mix"], room["output"]["mix"]), (plays, plays))

    def test_a_video_output_s_size_is_said_when_it_will_crawl_or_clears(self):
        crawl = ("video output wall: [8192, 8192] is 67.1 million pixels a frame, more than 4096 × 4096 "
                 "(16.8 million): expect its mix's frame rate to fall and the hub's memory to grow")
        patch = self.hub.ctl("add_video_output", {"name": "wall", "size": [8192, 8192]})
        self.assertEqual(patch.get("note"), crawl)
        self.hub.wait_stderr(crawl)
        steps = [
            ([4096, 4096], None, [4096, 4096]),
            ([0, 0], "video output wall: size [0, 0] clears its size: back to its mix's first input's, "
             "fitted inside 1920×1080", None),
            ([0, 0], "video output wall has no size of its own to clear: it stays at its mix's first input's, "
             "fitted inside 1920×1080", None),
        ]
        for size, note, kept in steps:
            with self.subTest(size=size, note=note):
                patch = self.hub.ctl("set_video_output", {"output": "wall", "size": size})
                self.assertEqual(patch.get("note"), note, patch)
                [wall] = self.hub.ctl("get_state")["video"]
                self.assertEqual(wall.get("size"), kept, wall)

    def test_bad_names_and_tempos_are_refused_with_their_rule_not_bent(self):
        rule = "(1–32 characters, no '·', '/' or control characters, not '.' or '..')"
        self.hub.ctl("add_destination", '{"name":"td","target":{"host":"10.0.0.5","port":7000}}')
        for name, shown in (("\\u0000", '"\\0"'), (".", '"."'), ("..", '".."')):
            with self.subTest(name=name):
                self.assertEqual(
                    self.hub.refusal("add_destination", f'{{"name":"{name}","target":{{"host":"h","port":1}}}}'),
                    f"Error: add_destination: {shown} is not a destination name {rule}")
                self.assertEqual(self.hub.refusal("rename_destination", f'{{"name":"td","to":"{name}"}}'),
                                 f"Error: rename_destination: {shown} is not a destination name {rule}")
                self.assertEqual(self.hub.refusal("add_mix", f'{{"name":"{name}","kind":"audio"}}'),
                                 f"Error: add_mix: {shown} is not a mix name {rule}")
        for bpm in ("-1", "0.001", "1e308", "9223372036854775808"):
            with self.subTest(bpm=bpm):
                message = self.hub.refusal("link_set_tempo", f'{{"bpm":{bpm}}}')
                self.assertTrue(message.startswith("Error: link_set_tempo: bpm "), message)
                self.assertTrue(message.endswith(" is not in 20..=999"), message)
        state = self.hub.ctl("get_state")
        self.assertEqual([d["name"] for d in state["destinations"] if d["name"] not in ("audio out",)], ["td"])
        self.assertEqual([m["name"] for m in state["mixes"]], ["main", "local", "replays"])

    def test_an_osc_channel_added_while_running_listens_on_its_own_port(self):
        port = e2e.free_port("udp")
        self.hub.ctl("add_input", {"name": "pads", "kind": "osc", "port": port})
        stop = threading.Event()
        self.addCleanup(stop.set)

        def play():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                while not stop.wait(0.1):
                    s.sendto(e2e.encode_message("/pad/1", 0.5), ("127.0.0.1", port))

        threading.Thread(target=play, daemon=True).start()
        with e2e.ConsoleSocket(self.hub.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "watch", "addrs": ["*"]})
            heard = page.recv_until(lambda m: m["t"] == "osc" and m["addr"] == "/pad/1", timeout=20)
        self.assertEqual(heard["v"], 0.5)

    def test_set_input_offset_is_written_in_place_and_the_opposite_change_gives_the_file_back(self):
        before = self.inputs.read_text()
        self.hub.ctl("set_input_offset", '{"input":"local·phone","ms":45}')
        channel = next(
            c for i in self.hub.ctl("get_state")["inputs"] if i["name"] == "local" for c in i["channels"] if c["name"] == "phone"
        )
        self.assertEqual(channel["offset_ms"], 45)
        text = e2e.wait_text(self.inputs, lambda t: "offset_ms = 45" in t)
        self.assertIn("offset_ms = 45", text)
        self.assertIn("# the phone on its own port\n", text)
        self.assertIn(f"port = {self.phone_port}   # the phone's app\n", text)

        self.hub.ctl("set_input_offset", '{"input":"phone","ms":0}')
        self.assertEqual(e2e.wait_text(self.inputs, lambda t: t == before), before)

        # A hand edit is never saved over: the change waits for `reload`,
        # which takes the file in, and the next change lands in it.
        edited = before + "\n# added by hand\n"
        time.sleep(0.1)
        self.inputs.write_text(edited)
        self.hub.ctl("set_input_offset", '{"input":"phone","ms":12}')
        self.hub.wait_stderr(f"plane: {self.inputs} changed on disk: not saved over it until `reload`")
        self.assertEqual(self.inputs.read_text(), edited)
        self.hub.ctl("reload", {})
        self.hub.ctl("set_input_offset", '{"input":"phone","ms":12}')
        text = e2e.wait_text(self.inputs, lambda t: "offset_ms = 12" in t)
        self.assertIn("# added by hand\n", text)
        self.assertIn("offset_ms = 12", text)

    def test_the_windows_model_projects_the_running_hubs_state_into_its_rows_and_words(self):
        clip = self.home.root / "tone.wav"
        write_tone(clip, 440, 0.5, 1.0)
        self.hub.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})
        self.hub.ctl("add_mix", {"name": "band", "kind": "audio", "inputs": ["local\u00b7tone"]})
        self.hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        self.hub.ctl("add_mix", {"name": "wall", "kind": "video"})
        self.hub.ctl("add_video_output", {"name": "stage", "mix": "wall"})
        take = self.hub.ctl("record_start", {"name": "Soundcheck", "video": False})["take"]
        time.sleep(1.2)
        self.hub.ctl("record_stop")
        state = self.hub.state_until(lambda s: any(t["name"] == take for t in s["take_list"]))
        dump = self.home.root / "state.json"
        dump.write_text(json.dumps(state))
        done = subprocess.run([os.environ["ZELMOR_VIEW_PROJECT"], str(dump)], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        view = json.loads(done.stdout)

        rows = {r["id"]: r for r in view["channels"]}
        self.assertEqual(rows["local\u00b7phone"]["kind"], "signals")
        self.assertNotIn("main_gain", rows["local\u00b7phone"])
        tone = rows["local\u00b7tone"]
        source = next(c["source"] for i in state["inputs"] for c in i["channels"] if c["name"] == "tone")
        self.assertTrue(source.endswith(f"clip:{clip}"), source)
        self.assertEqual((tone["kind"], tone["main_gain"], tone["source"]), ("audio", 1.0, source))
        holding = [m["name"] for m in state["mixes"]
                   if not m.get("internal") and any(g["channel"] == "local\u00b7tone" for g in m["gains"])]
        self.assertEqual(tone["mixes"], holding)
        self.assertEqual([holding[0], holding[-1]], ["main", "band"])
        self.assertTrue(tone["local_device"])
        self.assertEqual(view["follow_sources"], [["main", "main"], ["local\u00b7tone", "tone"]])
        self.assertEqual(view["dests"], [{"name": "lights", "words": "127.0.0.1:7700", "state": "pending",
                                          "mix": "main", "mixes": [["main", 0.0]]}])
        self.assertEqual([m["name"] for m in view["mix_rows"]], [m["name"] for m in state["mixes"] if not m.get("internal")])
        self.assertIn({"name": "band", "gain_count": 1}, view["mix_rows"])
        self.assertIn({"name": "stage", "words": "wall \u00b7 nowhere yet", "inputs": "no inputs", "reaching": False},
                      view["video_rows"])
        row = next(r for r in view["take_rows"] if r["take"] == take)
        stamp = re.fullmatch(r"\d{4}-\d\d-\d\dT(\d\d)-(\d\d)-\d\d-(.+)", take)
        self.assertIsNotNone(stamp, take)
        self.assertEqual(row["label"], f"{stamp[1]}:{stamp[2]} {stamp[3]}")
        # About 1.2 s between the two calls, longer on a loaded machine: the words are minutes and seconds.
        self.assertRegex(row["length"], r"^0:\d\d$")
        self.assertFalse(view["recording"])

    def test_a_configuration_that_no_longer_parses_is_not_saved_over_and_the_log_says_why(self):
        config = self.home.config_dir / "zelmor.toml"
        broken = "# half edited by hand\n[osc\n"
        config.write_text(broken)
        self.hub.ctl("set_oscquery_enabled", {"on": True})
        self.hub.wait_stderr(f"plane: {config} changed on disk: not saved over it until `reload`")
        self.assertEqual(config.read_text(), broken)

    def test_create_user_config_answers_with_the_users_file(self):
        status = self.hub.ctl("create_user_config")
        self.assertEqual(status["source"], "user")
        self.assertTrue(status["autosave"])
        self.assertFalse(status["created"])
        self.assertEqual(status["path"], str((self.home.config_dir / "zelmor.toml").resolve()))


class NoRealDevicesTest(unittest.TestCase):
    def test_devices_are_refused_for_that_reason_not_as_missing(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        (home.config_dir / "inputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "inputs" / "default.toml").write_text(
            'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "usb"\nkind = "audio"\n'
            'source = "Some USB Mic"\n')
        (home.config_dir / "outputs").mkdir(parents=True, exist_ok=True)
        (home.config_dir / "outputs" / "default.toml").write_text(
            'format = 1\n[[dest]]\nname = "room"\naudio_out = "Speakers"\n')
        hub = e2e.ConsoleHub.start(self, home, console, env={"ZELMOR_NO_REAL_IO": "1"})
        why = "refused (ZELMOR_NO_REAL_IO is set)"
        cases = [
            ("the channel's capture", lambda: next(c.get("status", "") for i in hub.ctl("get_state")["inputs"]
                                                   for c in i["channels"] if c["name"] == "usb"),
             f'this hub runs without real devices: a capture of "Some USB Mic" {why}'),
            ("the output's device", lambda: hub.stderr,
             f'audio out "room": this hub runs without real devices: audio output "Speakers" {why}'),
        ]
        for what, seen, words in cases:
            with self.subTest(what=what):
                deadline = time.monotonic() + 20
                while words not in seen() and time.monotonic() < deadline:
                    time.sleep(0.2)
                self.assertIn(words, seen())


if __name__ == "__main__":
    e2e.main()
