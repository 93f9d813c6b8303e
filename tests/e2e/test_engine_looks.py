"""Looks on the running engine, tried from outside: shader files of one's
own stacked on the stage mix, which sends as NDI at 64 × 36 while the
console's NDI feed reads its picture back. A file that breaks or goes away
while its look runs leaves the last good version on screen, and
`list_shaders` says so in the engine's words (asked once after a quiet
spell, of now); a look whose build fails where only the engine looks (an
imported image) is listed as not running.
A video channel added while the stage shows reaches the engine, and a
swap fired from a mapping row puts another channel on the stage's slot;
a channel renamed, or a missing one rebound to a channel here, reaches the
engine under the name its slot now reads. A vibe switched to, on its bar
or at once, is drawn with its own looks at its own amounts, and still is
once the hub starts again in it; so is the vibe put back as a text says."""

import time

import zelmor_e2e as e2e
from test_level_drives import ROUTING, write_stage
from test_ndi_pictures import NdiPicturesCase
from test_video_gpu import lavapipe

# A colour from three settings; TIME keeps the mix drawing every frame.
SOLID = (
    '/*{"INPUTS": [{"NAME": "r", "TYPE": "float", "DEFAULT": 1.0}, {"NAME": "g", "TYPE": "float"},\n'
    '  {"NAME": "b", "TYPE": "float"}]}*/\n'
    "void main() { gl_FragColor = vec4(r, g, b, 1.0) + 0.0 * fract(TIME); }\n"
)
BROKEN = SOLID.replace("vec4(r, g, b, 1.0)", "nope")
SIZE = "size = [64, 36]\n"



class EngineLooksTest(NdiPicturesCase):
    def setUp(self):
        super().setUp()
        write_stage(self.home, ROUTING, SIZE)
        self.hub = self.start_hub()

    def look_until(self, name: str, accept, timeout: float = 20.0) -> dict:
        """The stage's look `name` in `list_shaders` once `accept` takes it
        (the engine's status may answer one refresh late)."""
        def look(answer: dict) -> dict:
            return next((s for c in answer["chains"] for s in c["shaders"] if s["name"] == name), {})
        return look(self.hub.answer_until("list_shaders", lambda a: accept(look(a)), {"mix": "stage"},
                                          timeout=timeout))

    def two_cameras(self) -> e2e.ConsoleHub:
        """Senders Cam A and Cam B as the stage's slots a and b, the beat playing."""
        hub = self.hub
        self.sender("Cam A", "--size", "160x90", "--fps", "15")
        self.sender("Cam B", "--size", "320x180", "--fps", "15")
        for name in ("a", "b"):
            hub.ctl("add_input", {"name": name, "kind": "video", "source": f"ndi:Cam {name.upper()}"})
        hub.ctl("link_set_playing", {"playing": True})
        return hub

    def assert_each_bar_cuts_a_to(self, channel: str) -> None:
        """A mapping row cuts slot a to `channel` each bar (the step names
        it): the slot shows its pictures."""
        cut = f"swap/video/stage/input/a/local\u00b7a/{channel}/{channel}/bar"
        self.hub.ctl("set_controller_mapping", {"controller": "local",
                                                "rows": [{"control": "/zelmor/local/clock/beat", "action": cut}]})
        want = {"channel": channel, "name": "a", "picture": True}
        chain = self.hub.answer_until("list_shaders", lambda a: a["chains"][0]["inputs"][0] == want,
                                      {"mix": "stage"})["chains"][0]
        self.assertEqual(chain["inputs"][0], want, chain)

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

    def test_each_fault_of_a_file_is_said_at_its_line_in_its_language_and_logged(self):
        hub, path = self.hub, self.home.work / "solid.fs"
        path.write_text(SOLID)
        hub.ctl("add_shader", {"mix": "stage", "file": str(path), "slot": "solid"})
        self.look_until("solid", lambda s: s.get("running") and "error" not in s)
        # The header ends on line 2; the statement without its `;` is line 4.
        unended = SOLID.replace("void main() { gl_FragColor = vec4(r, g, b, 1.0) + 0.0 * fract(TIME); }\n",
                                "void main() {\n  vec4 c = vec4(r, g, b, 1.0)\n\n  gl_FragColor = c + 0.0 * fract(TIME);\n}\n")
        no_main = "no fragment entry point (`void main()`)"
        faults = [
            (unended.encode(), lambda e: e.get("line") == 4 and "SEMICOLON" in e["message"], f"video: {path}: line 4: "),
            (b"", lambda e: e == {"message": no_main}, f"video: {path}: {no_main} (the last good version keeps running)"),
            (b"\xff\xfe" + bytes(range(256)) * 4, lambda e: e == {"message": f"can't read {path}: it is not UTF-8 text"},
             f"video: can't read {path}: it is not UTF-8 text (the last good version keeps running)"),
        ]
        for text, accept, logged in faults:
            with self.subTest(logged=logged):
                path.write_bytes(text)
                look = self.look_until("solid", lambda s: accept(s.get("error", {})))  # noqa: B023
                self.assertTrue(accept(look.get("error", {})), look)
                hub.wait_stderr(logged)

    def test_one_ask_after_a_quiet_spell_says_what_the_engine_does_now(self):
        hub, path = self.hub, self.home.work / "solid.fs"
        path.write_text(SOLID)
        hub.ctl("add_shader", {"mix": "stage", "file": str(path), "slot": "solid"})
        self.look_until("solid", lambda s: s.get("ran") and "time" in s)
        # Off, the look runs no pass; asked once a while later, the engine says so.
        hub.ctl("set_shader_amount", {"mix": "stage", "slot": "solid", "amount": 0})
        time.sleep(2)
        [solid] = [s for c in hub.ctl("list_shaders", {"mix": "stage"})["chains"] for s in c["shaders"]]
        self.assertEqual((solid.get("ran", False), solid.get("time")), (False, None), solid)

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
        self.two_cameras()
        # Each bar cuts slot a to b (the step names b).
        self.assert_each_bar_cuts_a_to("local\u00b7b")

    def test_a_renamed_channel_reaches_the_engine_under_its_new_name(self):
        hub = self.two_cameras()
        hub.ctl("rename_input", {"input": "b", "to": "bee"})
        # Slot b keeps its name and reads the channel by its new one.
        chain = hub.answer_until("list_shaders", lambda a: a["chains"][0]["inputs"][1] == {
            "channel": "local\u00b7bee", "name": "b", "picture": True}, {"mix": "stage"}, timeout=15)["chains"][0]
        self.assertEqual(chain["inputs"][1], {"channel": "local\u00b7bee", "name": "b", "picture": True}, chain)
        # A swap naming it so puts its picture on slot a, not black.
        self.assert_each_bar_cuts_a_to("local\u00b7bee")


class RebindLooksTest(NdiPicturesCase):
    """The stage made on another machine reads a channel this one lacks."""

    def test_a_slot_rebound_to_a_channel_here_shows_its_pictures(self):
        write_stage(self.home, ROUTING.replace("inputs = []", 'inputs = ["local\u00b7far"]') +
                    '\n[[input]]\nname = "local"\n\n[[input.channel]]\nname = "far"\n', SIZE)
        hub = self.start_hub()
        self.sender("Cam A", "--size", "160x90", "--fps", "15")
        hub.ctl("add_input", {"name": "cam", "kind": "video", "source": "ndi:Cam A"})
        hub.ctl("rebind", {"from": "local\u00b7far", "to": "local\u00b7cam"})
        chain = hub.answer_until("list_shaders", lambda a: a["chains"][0]["inputs"][0]["picture"], {"mix": "stage"},
                                 timeout=15)["chains"][0]
        self.assertEqual(chain["inputs"][0], {"channel": "local\u00b7cam", "name": "far", "picture": True}, chain)


# Red over the whole picture; the picture so far with its green, or its
# blue, full.
RED = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0) + 0.0 * fract(TIME); }\n"


def full(channel: str) -> str:
    return ('/*{"INPUTS": [{"NAME": "inputImage", "TYPE": "image"}]}*/\n'
            "void main() { vec4 c = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord);\n"
            f"  c.{channel} = 1.0; gl_FragColor = c + 0.0 * fract(TIME); }}\n")


def look(name: str, amount: str = "") -> str:
    return f'[[look]]\nmix = "stage"\nname = "{name}"\nfile = "{name}.fs"\n{amount}\n'


# The chorus: duotone's red, with wipe's green on it (yellow). The verse:
# duotone off, glow's blue on what is under it (blue on black).
CHORUS = "format = 3\n\n" + look("duotone") + look("wipe")
VERSE = "format = 3\n\n" + look("duotone", "amount = 0.0\n") + look("glow")
YELLOW, BLUE = (255, 255, 0), (0, 0, 255)


class VibeLooksTest(NdiPicturesCase):
    """A vibe switched to draws its own looks at their own amounts, from
    its beat on and after a restart in it."""

    def setUp(self):
        super().setUp()
        write_stage(self.home, ROUTING, SIZE)
        vibes = self.home.music / "ovanti.audio" / "zelmor" / "vibes"
        for name, text in (("chorus", CHORUS), ("verse", VERSE)):
            (vibes / name).mkdir(parents=True)
            (vibes / name / "vibe.toml").write_text(text)
            for shader, source in (("duotone", RED), ("wipe", full("g")), ("glow", full("b"))):
                (vibes / name / f"{shader}.fs").write_text(source)

    def start_in(self, vibe: str) -> e2e.ConsoleHub:
        return self.start_hub(machine=f'\n[layers]\nvibe = "{vibe}"\n')

    def amounts(self, hub: e2e.ConsoleHub) -> list[tuple[str, float]]:
        chain = hub.ctl("list_shaders", {"mix": "stage"})["chains"][0]
        return [(s["name"], s.get("amount", 1.0)) for s in chain["shaders"]]

    def test_a_switch_draws_the_vibes_looks_from_its_line_on_and_after_a_restart(self):
        hub = self.start_in("chorus")
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assert_stage_shows(hub, YELLOW)
        hub.ctl("link_set_playing", {"playing": True})
        hub.ctl("layer_switch", {"layer": "vibe", "name": "verse", "at": "next_bar"})
        hub.wait_stderr("plane: vibe verse on beat", timeout=30)
        self.assert_stage_shows(hub, BLUE)
        self.assertEqual(self.amounts(hub), [("duotone", 0.0), ("glow", 1.0)])
        hub.ctl("layer_switch", {"layer": "vibe", "name": "chorus", "at": "now"})
        self.assert_stage_shows(hub, YELLOW)
        hub.ctl("layer_switch", {"layer": "vibe", "name": "verse", "at": "now"})
        self.assert_stage_shows(hub, BLUE)

        hub.stop()
        # Started again as it was left: in the vibe switched to, drawn at
        # its own amounts.
        self.assertIn('vibe = "verse"', (self.home.config_dir / "zelmor.toml").read_text())
        driver = lavapipe()
        hub = e2e.ConsoleHub.start(self, self.home, hub.console, real_io="on",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        self.assertEqual(self.amounts(hub), [("duotone", 0.0), ("glow", 1.0)])
        self.assert_stage_shows(hub, BLUE)

    def test_the_vibe_put_back_as_its_text_says_is_drawn(self):
        hub = self.start_in("chorus")
        hub.wait_stderr("ndi: receiving Zelmor Stage", timeout=30)
        # Duotone off: wipe's green on black.
        hub.ctl("set_shader_amount", {"mix": "stage", "slot": "duotone", "amount": 0})
        self.assert_stage_shows(hub, (0, 255, 0))
        hub.ctl("layer_revert", {"layer": "vibe", "text": CHORUS})
        self.assert_stage_shows(hub, YELLOW)


if __name__ == "__main__":
    e2e.main()
