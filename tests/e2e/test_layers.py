"""Layers as documents through `ctl` against a running hub: the vibe library
and the running vibe's autosave, mapping sets and this machine's inputs
files switched, and the configuration's `[layers]` following each switch."""

import unittest

import zelmor_e2e as e2e

INPUTS = (
    "# this machine's inputs\n"
    "format = 1\n"
    "\n"
    "[[input]]\n"
    'name = "local"\n'
    "\n"
    "[[input.channel]]\n"
    'name = "ctl"\n'
    'kind = "osc"\n'
    "port = {port}\n"
)


class LayersTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.config, self.osc_port, console = self.home.write_ports_config()
        self.inputs = self.home.config_dir / "inputs"
        self.inputs.mkdir(parents=True, exist_ok=True)
        self.ctl_port = e2e.free_port("udp")
        (self.inputs / "default.toml").write_text(INPUTS.format(port=self.ctl_port))
        self.vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        self.mappings = self.home.config_dir / "mappings"
        self.hub = e2e.ConsoleHub.start(self, self.home, console)

    def test_list_layers_answers_every_layer_and_refuses_in_the_layers_own_words(self):
        lists = self.hub.ctl("list_layers", {})["layers"]
        self.assertEqual([l["layer"] for l in lists], ["routing", "vibe", "mappings", "inputs", "outputs"])
        self.assertIn("a routing is edited while it runs", self.hub.refusal(
            "layer_edit", {"layer": "routing", "name": "x", "edit": {"tempo": {"tempo": 120.0}}}))
        self.assertIn("a mapping set has no lock", self.hub.refusal("layer_lock", {"layer": "mappings", "locked": True}))

    def test_a_vibe_made_or_deleted_is_a_controllers_to_switch_to_at_once(self):
        def vibe_actions():
            return sorted(a["action"] for a in self.hub.ctl("list_actions", {})["actions"] if a["action"].startswith("vibe/"))

        self.hub.ctl("layer_new", {"layer": "vibe", "name": "warm", "from": "empty"})
        self.assertEqual(vibe_actions(), ["vibe/next", "vibe/prev", "vibe/warm"])
        self.hub.ctl("layer_new", {"layer": "vibe", "name": "calm", "from": "empty"})
        self.assertEqual(vibe_actions(), ["vibe/calm", "vibe/next", "vibe/prev", "vibe/warm"])
        self.hub.ctl("layer_delete", {"layer": "vibe", "name": "warm"})
        self.assertEqual(vibe_actions(), ["vibe/calm", "vibe/next", "vibe/prev"])

    def test_the_running_routing_is_listed_as_the_program_file_or_not(self):
        def rows():
            [routing] = self.hub.ctl("list_layers", {"layer": "routing"})["layers"]
            return [(f["name"], f["program"], f["open"], f["dirty"], f["format"]) for f in routing["files"]]

        # The one that ships is no file yet: listed first all the same.
        self.hub.ctl("layer_new", {"layer": "routing", "name": "a-side", "from": "empty"})
        self.assertEqual(rows(), [("default", True, True, False, 1), ("a-side", False, False, False, 1)])
        # A file now, in its sorted place; locked, its edits wait unwritten.
        self.hub.ctl("layer_save", {"layer": "routing"})
        self.hub.ctl("layer_lock", {"layer": "routing", "locked": True})
        self.hub.ctl("add_mix", {"name": "cue", "kind": "audio"})
        self.assertEqual(rows(), [("a-side", False, False, False, 1), ("default", True, True, True, 1)])

    def test_a_vibe_is_made_edited_and_written_and_the_shipped_one_becomes_a_file(self):
        self.hub.ctl("layer_new", {"layer": "vibe", "name": "warm", "from": "empty"})
        self.assertEqual((self.vibes / "warm" / "vibe.toml").read_text(), "format = 3\n")
        self.hub.ctl("layer_edit", {"layer": "vibe", "name": "warm", "edit": {"tempo": {"tempo": 126.0}}})
        state = self.hub.ctl("get_state")["layers"]["vibe"]
        self.assertEqual(state["open"][0]["name"], "warm")
        text = e2e.wait_text(self.vibes / "warm" / "vibe.toml", lambda t: "126" in t)
        self.assertIn("tempo = 126", text)

        saved = self.hub.ctl("layer_save", {"layer": "vibe"})
        self.assertEqual(saved["name"], "default")
        self.assertTrue((self.vibes / "default" / "vibe.toml").exists())
        self.assertIn('vibe = "default"', self.config.read_text())
        self.hub.ctl("set_list", {"vibes": ["warm", "default"]})
        config = e2e.wait_text(self.config, lambda t: "vibes = " in t)
        self.assertIn('vibes = ["warm", "default"]', config)

    def test_a_vibe_opened_for_an_edit_that_is_refused_is_listed_open_at_once(self):
        self.hub.ctl("layer_new", {"layer": "vibe", "name": "warm", "from": "empty"})
        self.assertNotIn("open", self.hub.ctl("get_state")["layers"]["vibe"])
        self.assertIn("tempo is 20..=999 bpm", self.hub.refusal(
            "layer_edit", {"layer": "vibe", "name": "warm", "edit": {"tempo": {"tempo": 5.0}}}))
        # The edit opened the document and changed nothing: the state says it is open.
        self.assertEqual([d["name"] for d in self.hub.ctl("get_state")["layers"]["vibe"].get("open", [])], ["warm"])

    def test_a_vibe_edit_is_undone_and_redone_and_its_file_follows(self):
        self.hub.ctl("layer_new", {"layer": "vibe", "name": "warm", "from": "empty"})
        path = self.vibes / "warm" / "vibe.toml"
        self.hub.ctl("layer_edit", {"layer": "vibe", "name": "warm", "edit": {"tempo": {"tempo": 126.0}}})
        self.assertIn("tempo = 126", e2e.wait_text(path, lambda t: "126" in t))
        history = self.hub.ctl("history")
        self.assertEqual([(e["label"], e["vibe"]) for e in history["entries"]], [("edit vibe warm", "warm")])

        self.hub.ctl("undo", {"expect": history["at"]})
        self.assertEqual(e2e.wait_text(path, lambda t: "126" not in t), "format = 3\n")
        self.hub.ctl("redo", {})
        self.assertIn("tempo = 126", e2e.wait_text(path, lambda t: "126" in t))

    def test_a_mapping_set_switch_is_named_in_the_config(self):
        (self.mappings / "live").mkdir(parents=True)
        (self.mappings / "live" / "pad.toml").write_text("# the pad\n")
        self.assertIn("never on the grid", self.hub.refusal(
            "layer_switch", {"layer": "mappings", "name": "live", "at": "next_bar"}))
        answer = self.hub.ctl("layer_switch", {"layer": "mappings", "name": "live"})
        self.assertTrue(answer["now"])
        config = e2e.wait_text(self.config, lambda t: 'mappings = "live"' in t)
        self.assertIn('mappings = "live"', config)
        self.hub.ctl("layer_new", {"layer": "mappings", "name": "copy"})
        self.assertEqual((self.mappings / "copy" / "pad.toml").read_text(), "# the pad\n")

    def test_an_inputs_switch_lands_or_is_refused_with_nothing_changed(self):
        studio = INPUTS.format(port=self.ctl_port) + (
            "\n[[input.channel]]\n" 'name = "desk"\n' 'kind = "osc"\n' f"port = {e2e.free_port('udp')}\n"
        )
        (self.inputs / "studio.toml").write_text(studio)
        bad = INPUTS.format(port=self.osc_port)
        (self.inputs / "bad.toml").write_text(bad)

        message = self.hub.refusal("layer_switch", {"layer": "inputs", "name": "bad"})
        self.assertIn("bad.toml", message)
        self.assertIn("is not a port of its own", message)
        self.assertEqual(self.hub.ctl("get_state")["layers"]["inputs"]["current"], "default")
        self.assertEqual((self.inputs / "bad.toml").read_text(), bad)

        answer = self.hub.ctl("layer_switch", {"layer": "inputs", "name": "studio"})
        changes = {c["name"]: c["change"] for c in answer["changes"]}
        self.assertEqual(changes["ctl"], "unchanged")
        self.assertEqual(changes["desk"], "opened")
        config = e2e.wait_text(self.config, lambda t: 'inputs = "studio"' in t)
        self.assertIn('inputs = "studio"', config)
        self.assertEqual((self.inputs / "studio.toml").read_text(), studio)


class RoutingKeepsTest(unittest.TestCase):
    """What the routing owns goes to the running routing's file, not the inputs file."""

    def test_a_channels_mute_is_written_into_the_running_routing(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _config, _osc_port, console = home.write_ports_config()
        inputs = home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        text = INPUTS.format(port=e2e.free_port("udp")) + (
            "\n[[input.channel]]\n" 'name = "mic"\n' 'kind = "audio"\n' 'source = "Built-in Microphone"\n'
        )
        (inputs / "default.toml").write_text(text)
        hub = e2e.ConsoleHub.start(self, home, console)
        hub.ctl("update_input", {"input": "mic", "mute": True})
        routing = home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        written = e2e.wait_text(routing, lambda t: "mute = true" in t)
        self.assertIn('name = "mic"', written)
        self.assertEqual((inputs / "default.toml").read_text(), text)
        state = hub.state_until(lambda s: not s["layers"]["routing"]["dirty"])
        self.assertEqual(state["layers"]["routing"]["current"], "default")


if __name__ == "__main__":
    e2e.main()
