"""Text typed into the window's fields, as a person types it: an emoji and
an accent reach the hub's state and its inputs file byte for byte and are
drawn without "?", and a 500-character name the hub refuses arrives whole,
with no NUL, its refusal quoting only its beginning."""

import unittest

import zelmor_e2e as e2e
from test_mix_edits import tone_clip_input
from window_case import MISSING, PEER, WindowCase

GUITAR = "\U0001F3B8"


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class TypingTest(WindowCase):
    def test_names_typed_in_the_inspector_arrive_whole(self):
        self.x = e2e.XServer("1600x900x24")
        self.addCleanup(self.x.close)
        tone_clip_input(self.home, 440, 0.3)
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.assertTrue(self.x.until(lambda: self.mapped(window)), self.x.info(window))

        def names() -> list[str]:
            return [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]]

        def renames() -> list[str]:
            return [e["request"]["rename_input"]["to"] for e in app.ctl("journal", {})["entries"]
                    if "rename_input" in e["request"] and e["author"] == "gui"]

        self.click_mark(window, marks, "input:local·tone")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "name"), 15), self.last_frame(marks)["inspector-marks"])

        # An emoji beyond the toolkit's 16 bits and an accent, each on a key of
        # its own (xdotool binds a spare key only while it types it).
        self.double_click(window, marks, "name", lambda: self.mark(marks, "rename"))
        self.x.tool(["xmodmap", "-e", "keycode 249 = eacute", "-e", "keycode 250 = U1F3B8"])
        self.key_alone(window, marks, "ctrl+a")
        self.x.tool(["xdotool", "windowactivate", "--sync", window, "key", "shift", "sleep", "0.3",
                     "type", "--delay", "150", f"bass{GUITAR}é"])
        self.key_alone(window, marks, "Return")
        self.assertTrue(self.x.until(lambda: f"bass{GUITAR}é" in names(), 15), (names(), renames()))
        kept = self.home.config_dir / "inputs" / "default.toml"
        self.assertTrue(self.x.until(lambda: f'name = "bass{GUITAR}é"'.encode() in kept.read_bytes(), 15),
                        kept.read_bytes())
        # Drawn with a box where no face has the emoji, never with "?".
        self.assertTrue(self.x.until(lambda: any(t.startswith("bass") for t in self.texts(marks)), 15))
        shot = self.x.screenshot(window, self.shots / "emoji.png")
        self.assertNotIn("bass?", e2e.words_in(shot))

        # 500 characters typed over the name: the hub refuses them, quoting
        # their first 40 only, and the field opens again with what was sent,
        # copied out whole and with no NUL.
        long_name = "abcdefghij" * 50
        self.double_click(window, marks, "name", lambda: self.mark(marks, "rename"))
        self.key_alone(window, marks, "ctrl+a")
        self.type_alone(window, marks, long_name, delay=12)
        self.key_alone(window, marks, "Return")
        refusal = f'"{long_name[:40]}…" is not a channel name (1–32 characters, no \'·\', \'/\' or control characters, not \'.\' or \'..\')'
        self.assertTrue(self.x.until(lambda: refusal in " ".join(self.texts(marks)), 30), self.texts(marks))
        self.assertTrue(self.x.until(lambda: self.mark(marks, "rename"), 15))
        self.key_alone(window, marks, "ctrl+a", "ctrl+c")
        self.assertEqual(self.x.tool(["xclip", "-o", "-selection", "clipboard"]), long_name)
        self.assertEqual(renames(), [f"bass{GUITAR}é"])
        self.x.screenshot(window, self.shots / "refused-long.png")
        self.assertIn(f"bass{GUITAR}é", names())


if __name__ == "__main__":
    e2e.main()
