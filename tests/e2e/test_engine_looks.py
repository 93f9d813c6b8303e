"""Looks on the running engine, tried from outside: shader files of one's
own stacked on the stage mix, which sends as NDI at 64 × 36 while the
console's NDI feed reads its picture back. A file that breaks or goes away
while its look runs leaves the last good version on screen, and
`list_shaders` says so in the engine's words; a look whose build fails
where only the engine looks (an imported image) is listed as not running.
A video channel added while the stage shows reaches the engine, and a
swap fired from a mapping row puts another channel on the stage's slot."""

import zelmor_e2e as e2e
from test_level_drives import ROUTING
from test_ndi_pictures import NdiPicturesCase

# A colour from three settings; TIME keeps the mix drawing every frame.
SOLID = (
    '/*{"INPUTS": [{"NAME": "r", "TYPE": "float", "DEFAULT": 1.0}, {"NAME": "g", "TYPE": "float"},\n'
    '  {"NAME": "b", "TYPE": "float"}]}*/\n'
    "void main() { gl_FragColor = vec4(r, g, b, 1.0) + 0.0 * fract(TIME); }\n"
)
BROKEN = SOLID.replace("vec4(r, g, b, 1.0)", "nope")


class EngineLooksTest(NdiPicturesCase):
    def setUp(self):
        super().setUp()
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text('format = 1\n\n[[video]]\nname = "stage"\nndi = "Zelmor Stage"\nsize = [64, 36]\n')
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        routing.parent.mkdir(parents=True, exist_ok=True)
        routing.write_text(ROUTING)
        self.hub = self.start_hub()

    def look_until(self, name: str, accept, timeout: float = 20.0) -> dict:
        """The stage's look `name` in `list_shaders` once `accept` takes it
        (the engine's status may answer one refresh late)."""
        def look(answer: dict) -> dict:
            return next((s for c in answer["chains"] for s in c["shaders"] if s["name"] == name), {})
        return look(self.hub.answer_until("list_shaders", lambda a: accept(look(a)), {"mix": "stage"},
                                          timeout=timeout))

    def test_a_file_that_breaks_or_goes_runs_on_in_its_last_good_version_and_says_why(self):
        hub, path = self.hub, self.home.work / "solid.fs"
        path.write_text(SOLID)
        hub.ctl("add_shader", {"mix": "stage", "file": str(path), "slot": "solid"})
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, (255, 0, 0))

        path.write_text(BROKEN)
        # While the engine takes the changed file its status says for a
        # moment neither that the look runs nor that it failed, and the
        # console says then only that the file does not compile: the
        # engine's word follows.
        broken = self.look_until("solid", lambda s: "error" in s and s.get("running"))
        self.assertEqual((broken["running"], broken["error"]), (True, {"line": 3, "message": "'nope' : undeclared identifier"}),
                         broken)
        self.assertEqual([p["name"] for p in broken["params"]], ["r", "g", "b"])
        hub.wait_stderr(f"video: {path}: line 3: 'nope' : undeclared identifier (the last good version keeps running)")
        self.assert_stage_shows(hub, (255, 0, 0))

        path.unlink()
        gone = self.look_until("solid", lambda s: "can't read" in s.get("error", {}).get("message", ""))
        self.assertTrue(gone["running"], gone)
        self.assertEqual(gone["error"], {"message": f"can't read {path}: No such file or directory"})
        self.assert_stage_shows(hub, (255, 0, 0))

        path.write_text(SOLID.replace('"DEFAULT": 1.0', '"DEFAULT": 0.0').replace('"b", "TYPE": "float"',
                                                                                  '"b", "TYPE": "float", "DEFAULT": 1.0'))
        back = self.look_until("solid", lambda s: "error" not in s and s.get("running"))
        self.assertEqual([p["default"] for p in back["params"]], [0.0, 0.0, 1.0])
        self.assert_stage_shows(hub, (0, 0, 255))

    def test_a_look_whose_imported_image_is_missing_is_not_running(self):
        hub, path = self.hub, self.home.work / "logo.fs"
        path.write_text('/*{"IMPORTED": {"logo": {"PATH": "missing.png"}}}*/\n'
                        "void main() { gl_FragColor = IMG_NORM_PIXEL(logo, isf_FragNormCoord); }\n")
        hub.ctl("add_shader", {"mix": "stage", "file": str(path), "slot": "logo"})
        logo = self.look_until("logo", lambda s: "error" in s)
        self.assertEqual((logo["running"], logo["error"]),
                         (False, {"message": "imported image logo (missing.png): No such file or directory"}), logo)

    def test_a_channel_added_while_the_stage_shows_reaches_the_engine(self):
        hub = self.hub
        self.sender("Cam A", "--size", "160x90", "--fps", "15")
        hub.wait_stderr("video: engine on llvmpipe", timeout=20)
        # The new channel feeds the stage, whose engine runs already.
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": "ndi:Cam A"})
        # `picture`: the engine took a frame of the channel's.
        chain = hub.answer_until("list_shaders", lambda a: a["chains"][0]["inputs"][0]["picture"],
                                 {"mix": "stage"})["chains"][0]
        self.assertEqual(chain["inputs"], [{"channel": "local\u00b7cam", "name": "cam", "picture": True}], chain)
        self.assertNotIn("missing", chain)

    def test_a_swap_puts_another_channel_on_a_slot(self):
        hub = self.hub
        self.sender("Cam A", "--size", "160x90", "--fps", "15")
        self.sender("Cam B", "--size", "320x180", "--fps", "15")
        for name in ("a", "b"):
            hub.ctl("add_input", {"name": name, "kind": "video", "source": f"ndi:Cam {name.upper()}"})
        hub.ctl("link_set_playing", {"playing": True})
        # Each bar cuts slot a to b (the step names b).
        cut = "swap/video/stage/input/a/local\u00b7a/local\u00b7b/local\u00b7b/bar"
        hub.ctl("set_controller_mapping", {"controller": "local",
                                           "rows": [{"control": "/zelmor/local/clock/beat", "action": cut}]})
        chain = hub.answer_until("list_shaders", lambda a: a["chains"][0]["inputs"][0]["channel"] == "local\u00b7b",
                                 {"mix": "stage"})["chains"][0]
        self.assertEqual(chain["inputs"][0], {"channel": "local\u00b7b", "name": "a", "picture": True}, chain)


if __name__ == "__main__":
    e2e.main()
