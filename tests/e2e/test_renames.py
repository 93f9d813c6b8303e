"""Renames, reordering, rebinding and retrying through `ctl` against a running
hub: a renamed channel is carried into the inputs file, the routing and the
vibe in place, a renamed mix takes the mapping rows that drive it along, one
undo gives every file back byte for byte, a failed row is tried again at once
when asked."""

import json
import re
import socket
import time
import tomllib
import unittest

import zelmor_e2e as e2e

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
    "\n"
    "[[input.channel]]\n"
    'name = "pads"\n'
    "port = {pads}\n"
    "\n"
    "# the singer's mic\n"
    "[[input.channel]]\n"
    'name = "mic"\n'
    'kind = "audio"\n'
    'source = "Built-in Microphone"\n'
)

ROUTING = (
    "# the live routing, kept by hand\n"
    "format = 1\n"
    "\n"
    "# the band's monitor mix\n"
    "[[mix]]\n"
    'name = "band"\n'
    'in = ["local·mic"]   # the singer\n'
    'gains = { "local·mic" = 0.75 }\n'
    "\n"
    "[[dest]]\n"
    'name = "far"   # a desk of another machine\n'
    'filter = ["/far/"]\n'
)

VIBE = (
    "# the slow set\n"
    "format = 3\n"
    "\n"
    "[link]\n"
    "tempo = 97.5\n"
    "\n"
    "[[mix]]\n"
    'name = "wall"\n'
    'kind = "video"\n'
    'inputs = ["local·mic"]   # the singer, seen\n'
)

OUTPUTS = (
    "# this machine's outputs\n"
    "format = 1\n"
    "\n"
    "[[dest]]\n"
    'name = "td"\n'
    'host = "127.0.0.1"\n'
    "port = {td}\n"
)


def local_names(state: dict) -> list[str]:
    return [c["name"] for i in state["inputs"] if i["name"] == "local" for c in i["channels"] if not c.get("missing")]


class RenamesTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.console = self.home.write_layers_config("live", "slow")
        self.phone_port, self.pads_port = e2e.free_port("udp"), e2e.free_port("udp")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        self.files = {
            "inputs": self.home.config_dir / "inputs" / "default.toml",
            "outputs": self.home.config_dir / "outputs" / "default.toml",
            "routing": zelmor / "routing" / "live" / "routing.toml",
            "vibe": zelmor / "vibes" / "slow" / "vibe.toml",
        }
        texts = {
            "inputs": INPUTS.format(port=self.phone_port, pads=self.pads_port),
            "outputs": OUTPUTS.format(td=e2e.free_port("udp")),
            "routing": ROUTING,
            "vibe": VIBE,
        }
        for name, path in self.files.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(texts[name])

    def start(self):
        self.hub = e2e.ConsoleHub.start(self, self.home, self.console)
        return self.hub

    def texts(self) -> dict[str, str]:
        return {name: path.read_text() for name, path in self.files.items()}

    def test_a_renamed_channel_lands_in_every_file_and_one_undo_gives_them_back(self):
        hub = self.start()
        before = self.texts()
        patch = hub.ctl("rename_input", {"input": "mic", "to": "vox"})
        self.assertTrue(patch["changes"], patch)
        self.assertEqual(local_names(hub.ctl("get_state")), ["phone", "pads", "vox"])

        inputs = e2e.wait_text(self.files["inputs"], lambda t: 'name = "vox"' in t)
        self.assertIn('# the singer\'s mic\n[[input.channel]]\nname = "vox"\nkind = "audio"\n', inputs)
        routing = e2e.wait_text(self.files["routing"], lambda t: "local·vox" in t)
        self.assertIn('in = ["local·vox"]   # the singer\n', routing)
        vibe = e2e.wait_text(self.files["vibe"], lambda t: "local·vox" in t)
        self.assertIn('inputs = [{ name = "mic", channel = "local·vox" }]   # the singer, seen\n', vibe)
        self.assertEqual(self.texts()["outputs"], before["outputs"])

        # A name another row has is refused.
        self.assertEqual(
            hub.refusal("rename_input", {"input": "vox", "to": "pads"}),
            'Error: rename_input: the local hub already has a channel "pads"',
        )

        hub.ctl("undo")
        for name in ("inputs", "routing", "vibe"):
            self.assertEqual(e2e.wait_text(self.files[name], lambda t, n=name: t == before[n]), before[name], name)
        self.assertEqual(self.texts(), before)
        self.assertEqual(local_names(hub.ctl("get_state")), ["phone", "pads", "mic"])

    def test_a_renamed_mix_takes_the_controls_that_drive_it_along_undone_and_redone_with_it(self):
        hub = self.start()
        rows = [
            {"control": "/zelmor/local/osc/a", "action": "mix/band/channel/local·mic/gain"},
            {"control": "/zelmor/local/osc/b", "action": "mix/band/channel/mic/mute"},
            {"control": "/zelmor/local/osc/c", "action": "mix/main/channel/local·mic/gain"},
        ]
        hub.ctl("set_controller_mapping", {"controller": "local", "rows": rows})
        mapping = self.home.config_dir / "mappings" / "default" / "local.toml"
        before = e2e.wait_text(mapping, lambda t: "osc/c" in t)
        self.assertEqual(before.count("mix/band/"), 2, before)

        def actions() -> list[str]:
            return [r["action"] for r in hub.ctl("get_controller_mapping", {"controller": "local"})["rows"]]

        renamed = ["mix/crew/channel/local·mic/gain", "mix/crew/channel/mic/mute", "mix/main/channel/local·mic/gain"]
        after = before.replace("mix/band/", "mix/crew/")
        patch = hub.ctl("rename_mix", {"kind": "audio", "name": "band", "to": "crew"})
        self.assertNotIn("missing/band", json.dumps(patch, ensure_ascii=False))
        self.assertEqual(actions(), renamed)
        self.assertEqual(e2e.wait_text(mapping, lambda t: t == after), after)

        hub.ctl("undo")
        self.assertEqual(actions(), [r["action"] for r in rows])
        self.assertEqual(e2e.wait_text(mapping, lambda t: t == before), before)
        hub.ctl("redo")
        self.assertEqual(actions(), renamed)
        self.assertEqual(e2e.wait_text(mapping, lambda t: t == after), after)

    def test_renames_faster_than_the_files_are_written_land_in_them_one_after_the_other(self):
        def dests(text: str) -> list[str]:
            return [d["name"] for d in tomllib.loads(text).get("dest", [])]

        def channels(text: str) -> list[str]:
            return [c["name"] for i in tomllib.loads(text)["input"] for c in i.get("channel", [])]

        hub = self.start()
        # Each file is written half a second after its last edit: both
        # renames of a row come before it.
        for old, new in (("td", "desk"), ("desk", "booth")):
            hub.ctl("rename_destination", {"name": old, "to": new})
        for old, new in (("mic", "vox"), ("vox", "voice")):
            hub.ctl("rename_input", {"input": old, "to": new})
        outputs = e2e.wait_text(self.files["outputs"], lambda t: "booth" in t)
        self.assertEqual(dests(outputs), ["booth"], outputs)
        self.assertTrue(outputs.startswith("# this machine's outputs\n"), outputs)
        inputs = e2e.wait_text(self.files["inputs"], lambda t: "voice" in t)
        self.assertEqual(channels(inputs), ["phone", "pads", "voice"], inputs)
        self.assertIn("# the singer's mic\n[[input.channel]]\nname = \"voice\"\n", inputs)

        # All four undone as fast, and done again: the files follow each time.
        for step in ("undo",) * 4:
            hub.ctl(step)
        self.assertEqual(dests(e2e.wait_text(self.files["outputs"], lambda t: "booth" not in t)), ["td"])
        self.assertEqual(channels(e2e.wait_text(self.files["inputs"], lambda t: "voice" not in t)), ["phone", "pads", "mic"])
        for step in ("redo",) * 4:
            hub.ctl(step)
        self.assertEqual(dests(e2e.wait_text(self.files["outputs"], lambda t: "booth" in t)), ["booth"])
        self.assertEqual(channels(e2e.wait_text(self.files["inputs"], lambda t: "voice" in t)), ["phone", "pads", "voice"])

        # So the hub starts again with the rows it had, under their last names.
        hub.stop()
        state = self.start().ctl("get_state")
        self.assertEqual([d["name"] for d in state["destinations"] if not d.get("missing")], ["booth"])
        self.assertEqual(local_names(state), ["phone", "pads", "voice"])
        voice = next(c for i in state["inputs"] for c in i["channels"] if c["id"] == "local·voice")
        self.assertEqual(voice["kind"], "audio")

    def test_a_destination_renamed_and_removed_before_its_file_is_written_stays_removed(self):
        hub = self.start()
        hub.ctl("rename_destination", {"name": "td", "to": "booth"})
        hub.ctl("remove_destination", {"name": "booth"})
        outputs = e2e.wait_text(self.files["outputs"], lambda t: 'name = "td"' not in t)
        self.assertEqual(tomllib.loads(outputs).get("dest", []), [], outputs)
        hub.stop()
        self.assertEqual([d["name"] for d in self.start().ctl("get_state")["destinations"] if not d.get("missing")], [])

    def test_a_destination_renamed_to_a_name_the_routing_lacks_here_takes_its_place_once(self):
        # What the routing gives td goes with it under the name far.
        given = ROUTING + '\n[[dest]]\nname = "td"\nfilter = ["/td/"]\n'
        self.files["routing"].write_text(given)
        hub = self.start()
        hub.ctl("rename_destination", {"name": "td", "to": "far"})
        rows = [(d["name"], d.get("missing", False), d["filter"]) for d in hub.ctl("get_state")["destinations"]]
        self.assertEqual(rows, [("far", False, ["/td/"])])
        routing = e2e.wait_text(self.files["routing"], lambda t: t != given)
        self.assertEqual([(d["name"], d.get("filter")) for d in tomllib.loads(routing).get("dest", [])],
                         [("far", ["/td/"])], routing)
        outputs = e2e.wait_text(self.files["outputs"], lambda t: "far" in t)
        self.assertEqual([d["name"] for d in tomllib.loads(outputs)["dest"]], ["far"], outputs)

    def test_a_destination_takes_no_name_an_ndi_source_sends_as(self):
        hub = self.start()
        hub.ctl("add_video_output", {"name": "wall", "ndi": "Wall NDI"})
        self.assertEqual(hub.refusal("rename_destination", {"name": "td", "to": "Wall NDI"}),
                         'Error: rename_destination: "Wall NDI" is the NDI source of video output wall already')
        self.assertIn("td", [d["name"] for d in hub.ctl("get_state")["destinations"]])

    def test_reorder_and_rebind_as_the_window_asks(self):
        hub = self.start()
        hub.ctl("reorder", {"kind": "input", "name": "local·pads", "index": 0})
        self.assertEqual(local_names(hub.ctl("get_state")), ["pads", "phone", "mic"])
        inputs = e2e.wait_text(self.files["inputs"], lambda t: t.index('"pads"') < t.index('"phone"'))
        self.assertIn("# the phone on its own port\n", inputs)
        self.assertEqual(
            hub.refusal("reorder", {"kind": "input", "name": "pads", "index": 0}),
            "Error: reorder: pads: not one of this machine's inputs to move (another zelmor's, a replay's and a "
            "device that opened by being plugged in keep their place)",
        )

        # The routing's desk of another machine goes to this machine's td.
        far = next(d for d in hub.ctl("get_state")["destinations"] if d["name"] == "far")
        self.assertTrue(far["missing"])
        hub.ctl("rebind", {"from": "far", "to": "td"})
        state = hub.ctl("get_state")
        self.assertNotIn("far", [d["name"] for d in state["destinations"]])
        td = next(d for d in state["destinations"] if d["name"] == "td")
        self.assertEqual(td["filter"], ["/far/"])
        routing = e2e.wait_text(self.files["routing"], lambda t: 'name = "far"' not in t)
        self.assertIn('[[dest]]\nname = "td"   # a desk of another machine\nfilter = ["/far/"]\n', routing)

    def test_a_destination_the_routing_names_keeps_its_subscription_when_added_here(self):
        hub = self.start()
        far = e2e.OscPeer()
        self.addCleanup(far.close)
        hub.ctl("add_destination", {"name": "far", "target": {"host": "127.0.0.1", "port": far.port}})
        row = next(d for d in hub.ctl("get_state")["destinations"] if d["name"] == "far")
        self.assertEqual((row.get("missing", False), row["filter"]), (False, ["/far/"]), row)
        # It gets what the routing subscribes it to, and nothing else.
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)
        heard: set[str] = set()
        deadline = time.monotonic() + 10
        while "/far/1" not in heard and time.monotonic() < deadline:
            sender.send(self.phone_port, "/near/1", 1.0)
            sender.send(self.phone_port, "/far/1", 1.0)
            heard |= {m.address for packet in far.collect(0.2) for m in e2e.messages_of(packet)}
        self.assertEqual(heard, {"/far/1"})
        routing = e2e.wait_text(self.files["routing"], lambda t: 'send = "osc"' in t)
        self.assertIn('[[dest]]\nname = "far"   # a desk of another machine\nfilter = ["/far/"]\n', routing)

    def test_a_channel_rebound_is_missing_no_more(self):
        self.files["routing"].write_text(ROUTING + '\n[[mix]]\nname = "main"\ngains = { "studio·mic" = 0.5 }\n')
        hub = self.start()
        missing = lambda: [c["id"] for i in hub.ctl("get_state")["inputs"]  # noqa: E731
                           for c in i["channels"] if c.get("missing")]
        self.assertEqual(missing(), ["studio·mic"])
        # Nothing of it is here to reset: it says so as every edit of a channel does.
        self.assertEqual(hub.refusal("reset_input", {"input": "studio·mic"}),
                         "Error: reset_input: studio·mic is missing on this machine (the vibe names it): add_input it first")
        hub.ctl("rebind", {"from": "studio·mic", "to": "mic"})
        self.assertEqual(missing(), [])
        self.assertEqual(hub.refusal("rebind", {"from": "studio·mic", "to": "mic"}),
                         'Error: rebind: the routing names no destination or channel "studio·mic", '
                         "and the mappings no missing mix of that name")
        routing = e2e.wait_text(self.files["routing"], lambda t: "studio" not in t)
        self.assertIn('"local·mic" = 0.5', routing)

    def test_retry_answers_for_a_row_and_refuses_in_its_words(self):
        hub = self.start()
        rev = hub.ctl("get_state")["rev"]
        patch = hub.ctl("retry", {"kind": "input", "name": "phone"})
        self.assertGreaterEqual(patch["rev"], rev)
        self.assertGreaterEqual(hub.ctl("retry")["rev"], rev)
        self.assertEqual(
            hub.refusal("retry", {"kind": "destination"}), "Error: retry: retry: kind destination needs a name"
        )
        self.assertEqual(
            hub.refusal("retry", {"name": "nobody"}),
            'Error: retry: there is no input, destination or video output "nobody"',
        )
        self.assertEqual(
            hub.refusal("retry", {"name": "td"}), 'Error: retry: destination "td" has nothing that is tried again'
        )

    def test_refusals_of_the_edits_say_why_and_change_nothing(self):
        hub = self.start()
        hub.ctl("add_mix", {"name": "stage", "kind": "video"})
        e2e.wait_text(self.files["routing"], lambda t: 'name = "stage"' in t)
        name_rule = "(1–32 characters, no '·', '/' or control characters, not '.' or '..')"
        refused = [
            ("reorder", {"kind": "output", "name": "nope"}, "nope: no output of that name on this machine"),
            ("reorder", {"kind": "audio_mix", "name": "main"}, "main is the program: it stays first"),
            ("reorder", {"kind": "audio_mix", "name": "band", "before": "main"}, "main is the program: it stays first"),
            ("reorder", {"kind": "audio_mix", "name": "replays"},
             "replays: not a mix of yours (main and replays keep their place)"),
            ("reorder", {"kind": "video_mix", "name": "nope"}, 'no video mix "nope"'),
            ("set_buffer_frames", {"frames": 256, "dest": "td", "channel": "local·mic"},
             "set a destination's or a channel's, not both at once"),
            ("set_buffer_frames", {"frames": 1025}, "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 1025"),
            ("set_buffer_frames", {"frames": 0}, "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 0"),
            ("set_buffer_frames", {"frames": 256, "dest": "nope"}, 'no destination "nope"'),
            ("set_buffer_frames", {"frames": 256, "dest": "td"},
             "td plays on no device of this machine (no audio_out): it has no buffer"),
            ("remove_mix", {"kind": "audio", "name": "replays"}, "replays is a mix every hub has: it stays as it is"),
            ("rename_mix", {"kind": "audio", "name": "band", "to": "a/b"}, f'"a/b" is not a mix name {name_rule}'),
            ("rename_mix", {"kind": "video", "name": "nope", "to": "y"},
             'no video mix "nope" in the routing (there is: stage)'),
            ("add_mix", {"name": "stage", "kind": "video"}, 'there is a video mix "stage" already'),
            ("add_mix", {"name": "x", "kind": "control"}, "control mixes are not built yet"),
            ("set_video_mix_audio", {"mix": "stage", "audio": "nope"}, 'no audio mix "nope" (main, replays, band)'),
            ("set_vibes_folder", {"path": "rel/x"},
             '"rel/x" is not an absolute path (a folder: /home/me/Shows/vibes)'),
            ("copy_shader_to_library", {"file": "/etc/hostname"},
             '"/etc/hostname" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)'),
            ("rename_input", {"input": "nope", "to": "x"}, 'no channel "nope"; channels: local·phone, local·pads, local·mic'),
            ("rename_input", {"input": "local·pads", "to": "a/b"}, f'"a/b" is not a channel name {name_rule}'),
            ("rename_input", {"input": "local·pads", "to": "phone"}, 'the local hub already has a channel "phone"'),
            ("rename_destination", {"name": "nope", "to": "x"}, 'no destination "nope"; destinations: td, far'),
            ("rename_destination", {"name": "td", "to": "a/b"}, f'"a/b" is not a destination name {name_rule}'),
            ("rename_video_output", {"output": "nope", "to": "x"}, 'no video output "nope" (there is: none)'),
            ("rename_shader", {"mix": "stage", "slot": "nope", "to": "x"}, 'stage has no shader "nope" (it has: none)'),
            ("reset_input", {"input": "local·pads"}, "local·pads has nothing to reset: it can be removed instead"),
            ("plugin_load", {"mix": "main", "channel": "local·mic", "path": "/x.clap"}, "give one of channel, mix or output"),
            ("plugin_load", {"mix": "main"}, "give the plugin's path or its id (plugin_scan lists both)"),
            ("plugin_load", {"mix": "nope", "path": "/x.clap"}, 'no mix "nope": there are main, replays, band'),
            ("plugin_load", {"channel": "local·phone", "path": "/x.clap"}, "local·phone is not an audio channel"),
            ("plugin_load", {"output": "td", "path": "/x.clap"}, 'no output "td" (outputs sent audio: )'),
            ("plugin_load", {"mix": "main", "id": "no.such.plugin"}, 'plugin_scan lists no plugin "no.such.plugin"'),
            ("plugin_load", {"mix": "main", "path": "/x.clap", "slot": ".hidden"},
             'slot ".hidden" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with .'),
            ("plugin_bypass", {"slot": "nope", "bypass": True}, 'no plugin slot "nope"; slots:'),  # none: ctl's line ends there
        ]
        texts = self.texts()
        for method, params, words in refused:
            with self.subTest(method=method, params=params):
                self.assertEqual(hub.refusal(method, params), f"Error: {method}: {words}")
        # Nothing moved: an edit is saved half a second after it is made.
        time.sleep(1.0)
        self.assertEqual(self.texts(), texts)
        self.assertEqual([m["name"] for m in hub.ctl("get_state").get("video_mixes", [])], ["stage"])

    def test_a_failed_port_is_tried_again_at_once_when_asked(self):
        # Another program holds the phone's port when the hub starts: the hub
        # tries it again after 1, 2, 4, 8, 16 s … (first at start). Past the
        # try 15 s in, the next one would come 31 s in; asked by name, the
        # hub takes the port at once.
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("0.0.0.0", self.phone_port))
        self.addCleanup(holder.close)
        hub = self.start()
        started = time.monotonic()
        hub.wait_stderr(re.compile(rf"OSC: .*:{self.phone_port}.*; everything else runs meanwhile"))
        time.sleep(max(0.0, started + 16.5 - time.monotonic()))
        holder.close()
        asked = time.monotonic()
        hub.ctl("retry", {"kind": "input", "name": "phone"})
        e2e.wait_udp_bound(self.phone_port, timeout=10)
        self.assertLess(time.monotonic() - asked, 8, "the port was taken only at the back-off's own time")
        hub.wait_stderr(f"OSC: listening on :{self.phone_port} again")


if __name__ == "__main__":
    e2e.main()
