"""The window's menus and rows as a hand meets them: a menu opened from the
Settings card drawn over it and taking its clicks, Escape closing a row's
menu and nothing else, the header's popups opening whole inside the window
near its right edge, the question before a mix in use goes dimming the whole
tab with its side panel, and a double click renaming an output or a video
mix though its first click moved it."""

import subprocess
import unittest
from pathlib import Path

import zelmor_e2e as e2e
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class MenusTest(WindowCase):
    def ids(self, marks: Path) -> dict:
        return self.marks_of(marks)["ids"]

    def words_at(self, window: str, rect: list, name: str) -> str:
        """The words the screen shows inside `rect`."""
        shot = self.x.screenshot(window, self.shots / f"{name}.png")
        x0, y0, x1, y1 = (int(v) for v in rect)
        crop = self.shots / f"{name}-crop.png"
        subprocess.run(["convert", str(shot), "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", str(crop)],
                       check=True, timeout=60)
        return e2e.words_in(crop, 7)

    def test_the_beat_menu_opened_on_the_settings_card_shows_over_it_and_its_rows_set_what_the_hub_follows(self):
        app, window, marks = self.marked_app()
        follow = lambda: app.ctl("get_state")["beat_follow"]  # noqa: E731
        self.assertFalse(follow().get("proposes", False), follow())
        self.press(window, marks, "gear")
        self.press(window, marks, "settings-page:Advanced")
        self.press_until(window, marks, "settings-follow", "settings-follow:0")
        rows = sorted((m for m in self.ids(marks) if m.startswith("settings-follow:")), key=lambda m: int(m[16:]))
        last = self.steady(marks, rows[-1])
        # The last row, "Propose it into a Link session zelmor joined", is
        # read on the screen where the card would cover it.
        self.assertIn("Propose", self.words_at(window, last, "follow-menu"), rows)
        self.click(window, last)
        self.assertTrue(self.x.until(lambda: follow().get("proposes") is True, 15), follow())
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "settings-follow:0"), 15))
        # Escape closes the menu and leaves the card open.
        self.press_until(window, marks, "settings-follow", "settings-follow:0")
        self.key_alone(window, marks, "Escape")
        self.assertTrue(self.x.until(lambda: not self.mark(marks, "settings-follow:0"), 15))
        self.assertTrue(self.mark(marks, "settings-done"), "Escape closed the card with its menu")
        # Opened again, its row turns proposing off.
        self.press_until(window, marks, "settings-follow", "settings-follow:0")
        self.press(window, marks, rows[-1])
        self.assertTrue(self.x.until(lambda: not follow().get("proposes", False), 15), follow())
        self.assertTrue(self.mark(marks, "settings-done"), "the card closed with its menu")
        self.x.screenshot(window, self.shots / "follow-picked.png")

    def test_escape_closes_a_rows_menu_alone_and_delete_then_acts_on_the_selection(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "drums", "kind": "osc", "port": e2e.free_port("udp")})
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        outputs = lambda: [d["name"] for d in app.ctl("get_state").get("destinations", [])]  # noqa: E731
        self.assertTrue(self.x.until(lambda: {"input:local·drums", "output:lights"} <= self.ids(marks).keys(), 30),
                        self.ids(marks).keys())
        self.press_until(window, marks, "output:lights", "close")
        for row in ("input:local·drums", "output:lights"):
            with self.subTest(row=row):
                self.right_click(window, self.steady(marks, row))
                self.assertTrue(self.x.until(lambda: self.mark(marks, "menu:delete"), 15), self.ids(marks).keys())
                item = self.steady(marks, "menu:delete")
                self.assertIn("Delete", self.words_at(window, item, f"menu-open-{row[:5]}"))
                self.key_alone(window, marks, "Escape")
                self.assertTrue(self.x.until(lambda: not self.mark(marks, "menu:delete"), 15), self.ids(marks).keys())
                self.assertNotIn("Delete", self.words_at(window, item, f"menu-closed-{row[:5]}"))
                # The press closed the menu alone: the output stays inspected.
                self.assertTrue(self.inspects(marks, "lights"), self.texts(marks))
        # Delete, with no menu open, takes the selected output from the hub.
        self.key_alone(window, marks, "Delete")
        self.assertTrue(self.x.until(lambda: "lights" not in outputs(), 15), outputs())
        self.assertIn("drums", [c["name"] for i in app.ctl("get_state")["inputs"] for c in i["channels"]])

    def brightness(self, window: str, rect: list, name: str) -> float:
        """The mean grey of the screen inside `rect`."""
        shot = self.x.screenshot(window, self.shots / f"{name}.png")
        x0, y0, x1, y1 = (int(v) for v in rect)
        return float(subprocess.run(["convert", str(shot), "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage",
                                     "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                                    capture_output=True, text=True, check=True, timeout=60).stdout)

    def test_the_remove_question_dims_the_side_panel_with_the_tab_and_escape_drops_it(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "drums", "kind": "osc", "port": e2e.free_port("udp")})
        app.ctl("add_destination", {"name": "booth", "target": {"host": "127.0.0.1", "port": 7702, "rtp_port": 5004}})
        app.ctl("add_mix", {"name": "band", "kind": "audio"})
        app.ctl("update_destination", {"name": "booth", "send": "both", "mix": "band"})
        mixes = lambda: [m["name"] for m in app.ctl("get_state")["mixes"]]  # noqa: E731
        self.assertTrue(self.x.until(lambda: "user-mix:band" in self.ids(marks), 30), self.ids(marks).keys())
        self.click_until(window, marks, "user-mix:band", lambda: self.inspects(marks, "band"))
        panel = self.marks_of(marks)["rects"]["panel"]
        lit = self.brightness(window, panel, "panel-lit")
        self.hold(window, "Delete")
        self.assertTrue(self.x.until(lambda: "remove-mix:yes" in self.ids(marks), 15), self.texts(marks))
        self.assertIn("band is in use. Remove it?", self.texts(marks))
        # The panel is dimmed with the rest of the tab: the question takes its clicks too.
        dimmed = self.brightness(window, panel, "panel-asked")
        self.assertLess(dimmed, lit * 0.7, (lit, dimmed))
        drawn = self.drawn(marks)
        self.click(window, self.ids(marks)["close"])
        self.frames_since(marks, drawn)
        self.assertIn("remove-mix:yes", self.ids(marks))
        self.assertTrue(self.inspects(marks, "band"), self.texts(marks))
        # Escape drops the question alone: the mix stays, still inspected.
        self.key_alone(window, marks, "Escape")
        self.assertTrue(self.x.until(lambda: "remove-mix:yes" not in self.ids(marks), 15), self.ids(marks).keys())
        self.assertIn("band", mixes())
        self.assertTrue(self.inspects(marks, "band"), self.texts(marks))

    def pixel(self, window: str, name: str, x: int, y: int) -> str:
        """The colour the screen shows at (x, y)."""
        shot = self.x.screenshot(window, self.shots / f"{name}.png")
        return subprocess.run(["convert", str(shot), "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                              capture_output=True, text=True, check=True, timeout=60).stdout

    def test_the_link_peers_popup_near_the_windows_right_edge_opens_whole_inside_it(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("link_start")
        self.assertTrue(self.x.until(lambda: "link-peers" in self.ids(marks), 30), self.ids(marks).keys())
        width = int(self.x.info(window)["Width"])
        peers = self.steady(marks, "link-peers")
        # Its line, "Link: in the session you started · 0 peers", is wider than what is left of the window.
        self.assertGreater(peers[0], width - 250, (peers, width))
        row = int(peers[3]) + 16
        inside, edge = (int(peers[0]) + 40, row), (width - 2, row)
        ground = {at: self.pixel(window, f"closed-{at[0]}", *at) for at in (inside, edge)}
        # Clicked, then the pointer goes: the popup stays, its tooltip goes.
        drawn = self.drawn(marks)
        self.press(window, marks, "link-peers")
        self.x.tool(["xdotool", "mousemove", "--window", window, str(width // 2), "300"])
        self.frames_since(marks, drawn)
        self.assertTrue(self.x.until(lambda: self.pixel(window, "open", *inside) != ground[inside], 15), "no popup")
        # Its box ends inside the window: the window's last columns show the page behind.
        self.assertEqual(self.pixel(window, "open-edge", *edge), ground[edge])
        x0, _, x1, _ = self.mark(marks, "link-peers-popup")
        self.assertLessEqual(x1, width, (x0, x1, width))

    def test_a_double_click_on_an_output_or_a_video_mix_renames_it_whatever_its_first_click_moved(self):
        app, window, marks = self.marked_app()
        self.mix_tab_drawn(marks)
        app.ctl("add_input", {"name": "drums", "kind": "osc", "port": e2e.free_port("udp")})
        app.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        app.ctl("add_mix", {"name": "wall", "kind": "video"})
        app.ctl("add_video_output", {"name": "projector", "mix": "wall"})

        def names() -> set[str]:
            state = app.ctl("get_state")
            return ({d["name"] for d in state.get("destinations", [])} | {o["name"] for o in state.get("video", [])}
                    | {m["name"] for m in state.get("video_mixes", [])})
        panel = lambda: self.marks_of(marks)["rects"].get("panel")  # noqa: E731
        # (the row, selected before, its new name): the first click opens the
        # panel, or closes it on the selected row; either moves the column.
        # A video mix's card is renamed in its inspector's header.
        cases = [("output:lights", False, "booth"), ("output:booth", True, "desk"),
                 ("output:projector", False, "screen"), ("video-mix-card:wall", False, "stage"),
                 ("video-mix-card:stage", True, "floor")]
        for row, selected, to in cases:
            name = row.split(":", 1)[1]
            with self.subTest(row=row, selected=selected):
                self.assertTrue(self.x.until(lambda: row in self.ids(marks), 30), self.ids(marks).keys())

                def once() -> bool:
                    # Each try from the same selection: a try lost to a loaded
                    # machine (both presses drawn in one frame) leaves another.
                    if selected:
                        self.click_until(window, marks, row, lambda: self.inspects(marks, name))
                    else:
                        self.x.until(lambda: self.key_alone(window, marks, "Escape") or not panel(), 15)
                    x0, y0, x1, y1 = self.steady(marks, row)
                    x, y = str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2))
                    self.x.tool(["xdotool", "mousemove", "--window", window, x, y, "sleep", "0.1",
                                 "mousedown", "1", "sleep", "0.06", "mouseup", "1", "sleep", "0.1",
                                 "mousedown", "1", "sleep", "0.06", "mouseup", "1"])
                    return self.x.until(lambda: self.mark(marks, "rename"), 3)
                self.assertTrue(self.x.until(once, 40), self.texts(marks))
                self.retype(window, marks, to)
                self.key_alone(window, marks, "Return")
                self.assertTrue(self.x.until(lambda: to in names() and name not in names(), 15), names())
                # Selected, whatever it was before; no other inspector opened.
                self.assertTrue(self.x.until(lambda: self.inspects(marks, to), 15), self.texts(marks))
                self.x.screenshot(window, self.shots / f"renamed-{to}.png")


if __name__ == "__main__":
    e2e.main()
