"""A look's setting driven by an audio mix's level moves in a running hub:
a tone clip plays into an audio mix of one's own, the video mix the stage
sends as NDI carries a look whose setting `set_shader_param_source` puts on
that mix's level, and `list_shaders` shows what the shader got rising with
the tone. `set_enabled` switches the clip's input off: the setting falls
back, the state says the channel is disabled and the inputs file says
`enabled = false`; switched on again, the setting rises again."""

import time
import unittest

import zelmor_e2e as e2e
from test_mix_edits import write_tone
from test_ndi import NdiCase, STAND_IN
from test_ndi_pictures import NdiPicturesCase
from test_video_gpu import lavapipe

TONE = "local\u00b7tone"

ROUTING = (
    "format = 1\n\n"
    "[[mix]]\n"
    'name = "stage"\n'
    'kind = "video"\n'
    "inputs = []\n\n"
    "[[video]]\n"
    'name = "stage"\n'
    'mix = "stage"\n'
)

PUMP = (
    '/*{"INPUTS": [{"NAME": "gain", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 1.0}]}*/\n'
    "void main() { gl_FragColor = vec4(gain, gain, gain, 1.0); }\n"
)


def write_stage(home, routing: str = ROUTING, size: str = "") -> None:
    """The video mix "stage", sent as the NDI source "Zelmor Stage" (with
    the output's `size` line when given), the routing `routing`, and the
    shader pump.frag in the work folder."""
    outputs = home.config_dir / "outputs" / "default.toml"
    outputs.parent.mkdir(parents=True, exist_ok=True)
    outputs.write_text('format = 1\n\n[[video]]\nname = "stage"\nndi = "Zelmor Stage"\n' + size)
    path = home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(routing)
    (home.work / "pump.frag").write_text(PUMP)


class LevelDrivesTest(NdiCase):
    def test_a_setting_follows_its_mixs_level_and_an_input_switched_off_falls_silent(self):
        driver = lavapipe()
        if driver is None:
            self.skipTest("lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)")
        clip = self.home.work / "tone.wav"
        write_tone(clip, 440.0, 0.5, 2.0)
        # The console's NDI feed receives the stage: the engine renders for it.
        console = self.config(
            STAND_IN,
            ndi='enabled = true\nsource = "Zelmor"\n',
            inputs='\n[[input]]\nname = "local"\n\n[[input.channel]]\n'
            f'name = "tone"\nkind = "audio"\nsource = "clip:{clip}"\nbpm = 120.0\nbars = 1\n',
        )
        write_stage(self.home)
        # The stage's NDI sender is real output, on the stand-in runtime
        # whose senders meet in this test's folder alone.
        hub = e2e.ConsoleHub.start(self, self.home, console, real_io="on",
                                   env={**self.env, "VK_ICD_FILENAMES": driver, "VK_DRIVER_FILES": driver})
        hub.ctl("link_set_playing", {"playing": True})
        hub.ctl("add_mix", {"name": "band", "kind": "audio"})
        hub.ctl("add_to_mix", {"mix": "band", "input": TONE})
        hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / "pump.frag"), "slot": "pump"})
        hub.ctl("set_shader_param_source",
                {"mix": "stage", "slot": "pump", "param": "gain", "source": {"level": "band"}})

        def gain(answer) -> float | None:
            for chain in answer.get("chains", []):
                for look in chain.get("shaders", []):
                    for param in look.get("params", []):
                        if chain["mix"] == "stage" and look["name"] == "pump" and param["name"] == "gain":
                            return param["now"]
            return None

        def settles(accept, what: str) -> float:
            """The gain once five answers in a row are taken by `accept`."""
            deadline, run, last = time.monotonic() + 30, 0, None
            while run < 5 and time.monotonic() < deadline:
                last = gain(hub.ctl("list_shaders", {"mix": "stage"}))
                run = run + 1 if last is not None and accept(last) else 0
                time.sleep(0.1)
            self.assertEqual(run, 5, f"the gain never {what}: last {last}\n--- hub\n{hub.stderr}")
            return last

        loud = settles(lambda g: g > 0.2, "rose with the tone")
        self.assertLessEqual(loud, 1.0)

        hub.ctl("set_enabled", {"input": "tone", "enabled": False})
        settles(lambda g: g < 0.01, "fell with the input off")
        channel = next(c for i in hub.ctl("get_state")["inputs"] for c in i["channels"] if c["id"] == TONE)
        self.assertTrue(channel.get("disabled"), channel)
        inputs = self.home.config_dir / "inputs" / "default.toml"
        text = e2e.wait_text(inputs, lambda t: "enabled = false" in t, timeout=15)
        self.assertIn(f'source = "clip:{clip}"\nbpm = 120.0\nbars = 1\nenabled = false\n', text)

        hub.ctl("set_enabled", {"input": TONE, "enabled": True})
        settles(lambda g: g > 0.2, "rose again with the input on")
        text = e2e.wait_text(inputs, lambda t: "enabled = false" not in t, timeout=15)
        self.assertIn(f'source = "clip:{clip}"\nbpm = 120.0\nbars = 1\n\n[ndi]\n', text)
        self.assertEqual(
            hub.refusal("set_enabled", {"input": "tone", "output": "stage", "enabled": False}),
            "Error: set_enabled: set_enabled takes one of input and output",
        )
        self.assertTrue(hub.alive())


# How loud the sound the look hears is: the largest of 32 samples of its
# newest waveform (stored as 0.5 + sample / 2), as grey.
HEARS = (
    '/*{"INPUTS": [{"NAME": "wave", "TYPE": "audio"}]}*/\n'
    "void main() {\n"
    "  float a = 0.0;\n"
    "  for (int i = 0; i < 32; i++)\n"
    "    a = max(a, abs(IMG_NORM_PIXEL(wave, vec2((float(i) + 0.5) / 32.0, 0.25)).r - 0.5) * 2.0);\n"
    "  gl_FragColor = vec4(a, a, a, 1.0) + 0.0 * fract(TIME);\n"
    "}\n"
)


class ProgramHeardTest(NdiPicturesCase):
    def test_a_look_that_hears_the_program_follows_its_newest_sound(self):
        # A tone clip plays in `main`; the stage mix names no audio mix, so
        # its looks hear the program as the mix worker writes it.
        self.hears(None)

    def test_a_look_that_hears_a_mix_no_destination_plays_follows_it(self):
        # `band` is heard by the stage alone: the monitor sums it for it.
        self.hears("band")

    def hears(self, audio: str | None) -> None:
        clip = self.home.work / "tone.wav"
        write_tone(clip, 440.0, 0.5, 2.0)
        write_stage(self.home, ROUTING, "size = [64, 36]\n")
        (self.home.work / "hears.fs").write_text(HEARS)
        hub = self.start_hub()
        hub.ctl("add_input", {"name": "tone", "kind": "audio", "source": f"clip:{clip}"})
        if audio:
            hub.ctl("add_mix", {"name": audio, "kind": "audio"})
            hub.ctl("add_to_mix", {"mix": audio, "input": TONE})
            hub.ctl("set_video_mix_audio", {"mix": "stage", "audio": audio})
        hub.ctl("link_set_playing", {"playing": True})
        hub.ctl("add_shader", {"mix": "stage", "file": str(self.home.work / "hears.fs"), "slot": "hears"})

        def grey_until(accept, what: str) -> int:
            deadline = time.monotonic() + 30
            while True:
                seen = self.stage_corners(hub)
                if all(accept(s[0]) for s in seen):
                    return seen[1][0]
                self.assertLess(time.monotonic(), deadline, f"the stage never {what}: {seen}\n{hub.stderr}")

        # The tone's peak (0.5) lights the stage half way.
        self.assertLessEqual(grey_until(lambda g: g > 100, "heard the tone"), 130)
        # The input off, the program is silence: so is what the look hears.
        hub.ctl("set_enabled", {"input": TONE, "enabled": False})
        grey_until(lambda g: g <= 2, "heard the silence")
        hub.ctl("set_enabled", {"input": TONE, "enabled": True})
        grey_until(lambda g: g > 100, "heard the tone again")
        self.assertTrue(hub.alive())


if __name__ == "__main__":
    e2e.main()
