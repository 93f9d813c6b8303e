"""Looks of a vibe that is open but not running, through `ctl layer_edit`:
a look added to it with its amount and a parameter lands in its
`[[look]]` tables while the running vibe stays as it was, undo gives its
file back byte for byte, and once switched to, the vibe runs the look."""

import unittest

import zelmor_e2e as e2e
from test_looks import ROUTING

SLOW = "# the slow set\nformat = 3\n"

TOP = "# the calm set\nformat = 3\n\n"
WARM_LOOK = (
    "# the warm look, by hand\n"
    "[[look]]\n"
    'mix = "wall"\n'
    'name = "warm"\n'
    'file = "warm.wgsl"\n'
    'note = "kept"\n'
)
CALM = TOP + WARM_LOOK
# The new look first, in the order the edits asked for; the hand-written
# one keeps its comment and the key the hub does not read.
WITH_GLOW = (
    TOP
    + "[[look]]\n"
    + 'mix = "wall"\n'
    + 'name = "glow"\n'
    + 'file = "glow.wgsl"\n'
    + "amount = 0.5\n"
    + "\n"
    + "[[look.param]]\n"
    + 'name = "speed"\n'
    + "value = 0.25\n"
    + "\n"
    + WARM_LOOK
)

GLOW = (
    '/*{"INPUTS": [{"NAME": "speed", "TYPE": "float"}, {"NAME": "hue", "TYPE": "float"}]}*/\n'
    "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n"
)
WARM = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(0.5); }\n"


class DocLooksTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.console = self.home.write_layers_config("live", "slow")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        routing = zelmor / "routing" / "live" / "routing.toml"
        routing.parent.mkdir(parents=True, exist_ok=True)
        routing.write_text(ROUTING)
        self.slow = zelmor / "vibes" / "slow" / "vibe.toml"
        self.slow.parent.mkdir(parents=True)
        self.slow.write_text(SLOW)
        calm = zelmor / "vibes" / "calm"
        calm.mkdir(parents=True)
        self.calm = calm / "vibe.toml"
        self.calm.write_text(CALM)
        (calm / "glow.wgsl").write_text(GLOW)
        (calm / "warm.wgsl").write_text(WARM)
        self.hub = e2e.ConsoleHub.start(self, self.home, self.console)

    def edit(self, edit: dict) -> None:
        self.hub.ctl("layer_edit", {"layer": "vibe", "name": "calm", "edit": edit})

    def test_a_look_edited_in_a_vibe_not_running_is_saved_undone_and_runs_once_switched_to(self):
        hub = self.hub
        self.edit({"add_shader": {"mix": "wall", "file": "glow.wgsl", "index": 0}})
        self.edit({"shader_amount": {"mix": "wall", "slot": "glow", "amount": 0.5}})
        self.edit({"shader_param": {"mix": "wall", "slot": "glow", "param": "speed", "value": 0.25}})
        self.assertEqual(e2e.wait_text(self.calm, lambda t: "value = 0.25" in t, timeout=15), WITH_GLOW)
        self.assertEqual(self.slow.read_text(), SLOW)
        self.assertEqual(hub.ctl("list_shaders", {"mix": "wall"})["chains"][0].get("shaders", []), [])
        # The header is read from calm's own folder.
        self.assertEqual(
            hub.refusal(
                "layer_edit",
                {
                    "layer": "vibe",
                    "name": "calm",
                    "edit": {"shader_param": {"mix": "wall", "slot": "glow", "param": "size", "value": 1.0}},
                },
            ),
            'Error: layer_edit: "size" is not a setting of glow.wgsl (its settings: speed, hue)',
        )

        for _ in range(3):
            hub.ctl("undo")
        self.assertEqual(e2e.wait_text(self.calm, lambda t: t == CALM, timeout=15), CALM)
        for _ in range(3):
            hub.ctl("redo")
        e2e.wait_text(self.calm, lambda t: t == WITH_GLOW, timeout=15)

        hub.ctl("layer_switch", {"layer": "vibe", "name": "calm"})
        hub.state_until(lambda s: s["layers"]["vibe"]["current"] == "calm", 30)
        looks = hub.ctl("list_shaders", {"mix": "wall"})["chains"][0]["shaders"]
        self.assertEqual([look["name"] for look in looks], ["glow", "warm"])
        glow = looks[0]
        self.assertEqual(glow["amount"], 0.5)
        self.assertNotIn("error", glow)
        self.assertTrue(glow["running"], glow)
        self.assertEqual(self.calm.read_text(), WITH_GLOW)


if __name__ == "__main__":
    e2e.main()
