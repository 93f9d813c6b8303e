"""Looks on a running hub through `ctl`: a look added to a video mix, its
shader checked and listed with the error on its line, fixed on disk and
listed clean, edited and written into the vibe's `[[look]]` tables in
place, undone back in the file; files copied into the shader library."""

import struct
import time
import unittest
import zlib

import zelmor_e2e as e2e

ROUTING = (
    "format = 1\n"
    "\n"
    "[[mix]]\n"
    'name = "wall"\n'
    'kind = "video"\n'
    "inputs = []\n"
)

VIBE = (
    "# the slow set\n"
    "format = 3\n"
    "\n"
    "[link]\n"
    "tempo = 97.5\n"
)

GOOD = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n"
BROKEN = "// one\n// two\n@fragment fn main(in: Frag) -> @location(0) vec4f { return nope; }\n"


def importing(path: str) -> str:
    return '/*{"IMPORTED": {"logo": {"PATH": "%s"}}}*/\n' % path + GOOD


def png(width: int, height: int, rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + rgba * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class LooksTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.console = self.home.write_layers_config("live", "slow")
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        self.vibe_dir = zelmor / "vibes" / "slow"
        self.vibe = self.vibe_dir / "vibe.toml"
        self.library = zelmor / "shaders"
        routing = zelmor / "routing" / "live" / "routing.toml"
        routing.parent.mkdir(parents=True, exist_ok=True)
        routing.write_text(ROUTING)
        self.vibe_dir.mkdir(parents=True, exist_ok=True)
        self.vibe.write_text(VIBE)
        (self.vibe_dir / "glow.wgsl").write_text(BROKEN)
        self.hub = e2e.ConsoleHub.start(self, self.home, self.console)

    def vibe_text_until(self, accept) -> str:
        return e2e.wait_text(self.vibe, accept, timeout=15)

    def test_a_look_is_checked_listed_saved_in_the_vibe_and_undone(self):
        hub = self.hub
        hub.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        listed = hub.ctl("list_shaders", {"mix": "wall"})
        glow = listed["chains"][0]["shaders"][0]
        self.assertEqual(glow["name"], "glow")
        self.assertEqual(glow["error"]["line"], 3, glow)
        self.assertEqual(glow["path"], str(self.vibe_dir / "glow.wgsl"))

        checked = hub.ctl("check_shader", {"mix": "wall", "slot": "glow", "source": BROKEN})
        self.assertFalse(checked["ok"])
        self.assertEqual(checked["error"]["line"], 3)
        self.assertTrue(hub.ctl("check_shader", {"mix": "wall", "slot": "glow", "source": GOOD})["ok"])
        # Imported images are read from the look's folder as the engine
        # reads them; nothing outside it, nothing over the texture limit.
        (self.vibe_dir / "img").mkdir()
        (self.vibe_dir / "img" / "logo.png").write_bytes(png(2, 2, b"\xff\0\0\xff"))
        (self.vibe_dir / "huge.png").write_bytes(png(9000, 1, b"\0\0\0\xff"))
        for path, error in [
            ("img/logo.png", None),
            ("../x.png", "a path out of the shader's folder (..)"),
            ("huge.png", "9000×1 is larger than the 8192 a side a texture can have"),
            ("img/none.png", "No such file or directory"),
        ]:
            checked = hub.ctl("check_shader", {"mix": "wall", "slot": "glow", "source": importing(path)})
            if error is None:
                self.assertTrue(checked["ok"], checked)
            else:
                self.assertEqual(checked["error"]["message"], f"imported image logo ({path}): {error}")

        (self.vibe_dir / "glow.wgsl").write_text(GOOD)
        glow = hub.ctl("list_shaders")["chains"][0]["shaders"][0]
        self.assertNotIn("error", glow)
        self.assertTrue(glow["running"])

        # Saved in the vibe's [[look]] tables, beside what was there.
        hub.ctl("set_shader_amount", {"mix": "wall", "slot": "glow", "amount": 0.12345})
        text = self.vibe_text_until(lambda t: "amount = 0.123\n" in t)
        self.assertTrue(text.startswith(VIBE), text)
        self.assertIn('[[look]]\nmix = "wall"\nname = "glow"\nfile = "glow.wgsl"\namount = 0.123\n', text)

        self.assertEqual(
            hub.refusal("set_shader_param", {"mix": "wall", "slot": "x", "param": "speed", "value": 0.5}),
            'Error: set_shader_param: wall has no shader "x" (it has: glow)',
        )
        hub.ctl("undo")
        self.vibe_text_until(lambda t: "amount" not in t and "[[look]]" in t)
        hub.ctl("undo")
        text = self.vibe_text_until(lambda t: "[[look]]" not in t)
        self.assertEqual(text, VIBE)
        self.assertEqual(hub.ctl("list_shaders")["chains"][0].get("shaders", []), [])

    def test_a_chain_is_bounded_and_values_and_sizes_hold_to_what_is_drawn(self):
        hub = self.hub
        (self.vibe_dir / "speed.wgsl").write_text(
            '/*{"INPUTS": [{"NAME": "speed", "TYPE": "float"}]}*/\n' + GOOD)
        hub.ctl("add_shader", {"mix": "wall", "file": "speed.wgsl"})
        # A value past the header's range is kept at its end.
        changed = hub.ctl("set_shader_param", {"mix": "wall", "slot": "speed", "param": "speed", "value": 7})
        self.assertIn({"path": "video_mixes/wall/shaders/speed/params", "value": [{"name": "speed", "value": 1.0}]},
                      changed["changes"])
        self.vibe_text_until(lambda t: 'name = "speed"\nvalue = 1\n' in t)

        big = '/*{"PASSES": [{"TARGET": "big", "WIDTH": "100000", "HEIGHT": "100000"}, {}]}*/\n' + GOOD
        checked = hub.ctl("check_shader", {"mix": "wall", "slot": "speed", "source": big})
        self.assertFalse(checked["ok"])
        self.assertEqual(checked["error"]["message"],
                         "the width of big (100000) is 100000 at a 1920×1080 render, more than the 8192 a side a "
                         "texture can have: it would be drawn at 8192")

        # The running routing saves itself, and says so.
        self.assertTrue(hub.ctl("get_state")["layers"]["routing"]["autosave"])

        # A vibe of 63 looks on the mix takes one more, and no further one.
        looks = "".join(f'\n[[look]]\nmix = "wall"\nname = "s{n}"\nfile = "speed.wgsl"\n' for n in range(63))
        self.vibe.write_text(VIBE + looks)
        hub.ctl("layer_revert", {"layer": "vibe"})
        hub.ctl("add_shader", {"mix": "wall", "file": "speed.wgsl"})
        self.assertEqual(hub.refusal("add_shader", {"mix": "wall", "file": "speed.wgsl", "copy": True}),
                         "Error: add_shader: wall has 64 shaders, the most a chain takes: remove one first")
        wall = next(m for m in hub.ctl("get_state")["video_mixes"] if m["name"] == "wall")
        self.assertEqual(len(wall["shaders"]), 64)

    def test_an_amount_the_file_rounds_stays_as_set_while_the_next_look_is_edited(self):
        hub = self.hub
        (self.vibe_dir / "glow.wgsl").write_text(GOOD)
        (self.vibe_dir / "haze.wgsl").write_text(GOOD)
        hub.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        hub.ctl("add_shader", {"mix": "wall", "file": "haze.wgsl"})
        # Saved: the file holds the amount to three decimals.
        hub.ctl("set_shader_amount", {"mix": "wall", "slot": "glow", "amount": 0.12345})
        self.vibe_text_until(lambda t: "amount = 0.123\n" in t)
        # The next edit after the save is answered, and both are written.
        hub.ctl("set_shader_amount", {"mix": "wall", "slot": "haze", "amount": 0.7})
        text = self.vibe_text_until(lambda t: "amount = 0.7\n" in t)
        self.assertIn('name = "glow"\nfile = "glow.wgsl"\namount = 0.123\n', text)
        self.assertIn('name = "haze"\nfile = "haze.wgsl"\namount = 0.7\n', text)
        amounts = {s["name"]: s.get("amount") for s in hub.ctl("list_shaders")["chains"][0]["shaders"]}
        self.assertAlmostEqual(amounts["glow"], 0.12345, places=6)
        self.assertAlmostEqual(amounts["haze"], 0.7, places=6)

    def test_a_stack_is_copied_past_a_lost_file_and_pasted_into_the_vibe(self):
        hub = self.hub
        hub.ctl("add_mix", {"name": "side", "kind": "video", "inputs": ["cam"]})
        (self.vibe_dir / "glow.wgsl").write_text(GOOD)
        gone = self.home.work / "gone.wgsl"
        gone.write_text(GOOD)
        hub.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        hub.ctl("add_shader", {"mix": "wall", "file": str(gone), "slot": "cam"})
        hub.ctl("set_shader_amount", {"mix": "wall", "slot": "glow", "amount": 0.5})
        # Rows that play wall travel with its stack as they are; side's own
        # row goes with side's old looks.
        wall_row = {"control": "/zelmor/local/audio/main/level", "action": "video/wall/glow/amount",
                    "range": [0.0, 0.5], "curve": "exp"}
        side_row = {"control": "/zelmor/local/clock/beat", "action": "video/side/old/amount"}
        hub.ctl("set_controller_mapping", {"controller": "local", "rows": [wall_row, side_row]})
        self.assertEqual(hub.refusal("stack_copy", {"mix": "nope"}),
                         'Error: stack_copy: no video mix "nope" in the routing (there is: wall, side)')
        # A look whose file is gone is copied naming where its file was.
        gone.unlink()
        hub.ctl("stack_copy", {"mix": "wall"})
        stack = self.home.music / "ovanti.audio" / "zelmor" / "clipboard" / "stack"
        self.assertEqual(sorted(p.name for p in (stack / "shaders").iterdir()), ["glow.wgsl"])
        self.assertIn(str(gone), (stack / "stack.toml").read_text())

        # Looks and inputs share one namespace: side's input cam keeps the
        # look cam off it, and nothing changes.
        self.assertEqual(hub.refusal("stack_paste", {"mix": "side"}),
                         'Error: stack_paste: side has a shader or an input "cam" already')
        hub.ctl("set_mix_inputs", {"mix": "side", "inputs": [{"name": "in", "channel": "cam"}]})
        # Pasted twice beside what the control drives, the row is put there once.
        for _ in range(2):
            hub.ctl("stack_paste", {"mix": "side", "controls": "share"})
        self.assertEqual(hub.ctl("get_controller_mapping", {"controller": "local"})["rows"],
                         [wall_row, {**wall_row, "action": "video/side/glow/amount"}])
        side = next(m for m in hub.ctl("get_state")["video_mixes"] if m["name"] == "side")
        self.assertEqual([(s["name"], s["file"]) for s in side["shaders"]],
                         [("glow", "shaders/glow.wgsl"), ("cam", str(gone))])
        # The vibe is saved with the pasted looks, its copy of glow beside it.
        self.vibe_text_until(lambda t: 'mix = "side"\nname = "glow"\nfile = "shaders/glow.wgsl"\namount = 0.5\n' in t
                             and f'mix = "side"\nname = "cam"\nfile = "{gone}"\n' in t)
        self.assertTrue((self.vibe_dir / "shaders" / "glow.wgsl").exists())
        self.assertEqual(hub.ctl("list_shaders")["files"], ["shaders/glow.wgsl"])
        hub.ctl("undo")
        self.vibe_text_until(lambda t: 'mix = "side"' not in t)
        side = next(m for m in hub.ctl("get_state")["video_mixes"] if m["name"] == "side")
        self.assertEqual(side.get("shaders", []), [])
        self.assertEqual(hub.ctl("get_controller_mapping", {"controller": "local"})["rows"], [wall_row, side_row])

    def test_a_stack_whose_rows_do_not_fit_a_controller_is_refused_and_copies_nothing(self):
        hub = self.hub
        hub.ctl("add_mix", {"name": "side", "kind": "video", "inputs": []})
        (self.vibe_dir / "glow.wgsl").write_text(GOOD)
        hub.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        hub.ctl("stack_copy", {"mix": "wall"})
        # A row copied on another hub, for a control this model has not got.
        stack = self.home.music / "ovanti.audio" / "zelmor" / "clipboard" / "stack" / "stack.toml"
        with stack.open("a") as f:
            f.write('\n[[map]]\ncontroller = "xl"\nmodel = "launch-control-xl"\ncontrol = "knob/99"\n'
                    'action = "video/wall/glow/amount"\n')
        refusal = hub.refusal("stack_paste", {"mix": "side", "controls": "share"})
        self.assertEqual(refusal, "Error: stack_paste: the stack's rows on xl don't fit it: row 49 (knob/99 → "
                                  'video/side/glow/amount): launch-control-xl has no control "knob/99"')
        self.assertFalse((self.vibe_dir / "shaders").exists())
        self.assertEqual(list((self.home.music / "ovanti.audio" / "zelmor").rglob("xl.toml")), [])
        side = next(m for m in hub.ctl("get_state")["video_mixes"] if m["name"] == "side")
        self.assertEqual(side.get("shaders", []), [])

    def test_the_library_takes_copies_and_refuses_what_is_not_a_shader(self):
        hub = self.hub
        # Not made yet, the library is no library to pick from.
        self.assertFalse(self.library.exists())
        self.assertNotIn("Library", [lib["name"] for lib in hub.ctl("list_shaders").get("libraries", [])])
        copied = hub.ctl("copy_shader_to_library", {"file": str(self.vibe_dir / "glow.wgsl")})
        self.assertEqual(copied["file"], str(self.library / "glow.wgsl"))
        self.assertEqual(hub.ctl("copy_shader_to_library", {"file": str(self.vibe_dir / "glow.wgsl")}), copied)
        (self.home.work / "glow.wgsl").write_text(GOOD)
        again = hub.ctl("copy_shader_to_library", {"file": str(self.home.work / "glow.wgsl")})
        self.assertEqual(again["file"], str(self.library / "glow-2.wgsl"))
        libraries = hub.ctl("list_shaders")["libraries"]
        self.assertEqual(libraries[0]["name"], "Library")
        # Each file as a look links it: by its absolute path.
        self.assertEqual(libraries[0]["files"], [str(self.library / "glow-2.wgsl"), str(self.library / "glow.wgsl")])
        self.assertIn(
            'glow.txt" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)',
            hub.refusal("copy_shader_to_library", {"file": str(self.home.work / "glow.txt")}),
        )
        self.assertIn("is not an absolute path", hub.refusal("set_shader_library", {"path": "shaders"}))


class ShippedVibeLooksTest(unittest.TestCase):
    def test_a_look_added_while_the_shipped_vibe_runs_finds_its_file_after_a_restart(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        (home.config_dir / "glow.wgsl").write_text(GOOD)
        hub = e2e.ConsoleHub.start(self, home, console)
        hub.ctl("add_mix", {"name": "wall", "kind": "video"})
        hub.ctl("add_shader", {"mix": "wall", "file": "glow.wgsl"})
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        # The first edit gave the vibe a file of its own, in another folder.
        again = e2e.ConsoleHub.start(self, home, console)
        look = again.ctl("list_shaders", {"mix": "wall"})["chains"][0]["shaders"][0]
        self.assertEqual((look["path"], look.get("error")), (str(home.config_dir / "glow.wgsl"), None), look)


if __name__ == "__main__":
    e2e.main()
