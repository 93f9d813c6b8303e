"""The window's Settings card: its General page, the Advanced page's MCP,
folders and shader packs, the webhooks switched on the running service, and
Discord saying it is unavailable."""

import os
import subprocess
import time
import unittest

import zelmor_e2e as e2e
from window_case import MISSING, PEER, WindowCase


@unittest.skipIf(MISSING or not PEER, f"needs {', '.join(MISSING) or 'ZELMOR_X_PEER'}")
class SettingsTest(WindowCase):
    def test_the_settings_card_sets_what_its_general_page_shows(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.click_mark(window, marks, "gear")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done"), 20))
        self.click_mark(window, marks, "settings-ndi-rate:60")
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["ndi_max_fps"] == 60, 15),
                        app.ctl("get_state")["ndi_max_fps"])
        entry = self.home.config / "autostart" / "ovanti-zelmor.desktop"
        self.click_mark(window, marks, "settings-login")
        self.assertTrue(self.x.until(entry.exists, 15))
        self.assertIn(" app\n", entry.read_text())
        self.x.screenshot(window, self.shots / "general.png")
        # This machine has no loopback driver: the row says what it offers.
        self.assertTrue(self.shown(marks, "none to install: zelmor hears apps and devices through PipeWire"),
                        self.texts(marks))
        self.assertFalse([t for t in self.texts(marks) if "Zelmor In" in t or t == "not checked yet"])
        self.click_mark(window, marks, "settings-login")
        self.assertTrue(self.x.until(lambda: not entry.exists(), 15))
        self.click_mark(window, marks, "settings-page:Setup")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-setup-all"), 15))
        self.x.screenshot(window, self.shots / "setup.png")
        # The restart line names the permissions that need one, and only them.
        restart = [t for t in self.texts(marks) if "effect at the next login" in t]
        self.assertFalse([t for t in restart if "Screen capture" in t and "Screen capture" not in self.texts(marks)],
                         (restart, self.texts(marks)))
        self.click_mark(window, marks, "settings-done")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") is None, 15))
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-settings"], check=False)

    def test_the_advanced_page_sets_mcp_and_folders_and_installs_a_pack(self):
        from test_shader_packs import Offer
        offer = Offer(self.home.root / "served")
        self.addCleanup(offer.close)
        offer.publish("jam", [("1.0", "1.0", {"a.wgsl": "// a\n"})])
        offer.index(["jam"])
        config = self.home.config_dir / "zelmor.toml"
        config.write_text(config.read_text() + f'\n[downloads]\nshader_packs = "{offer.service}"\n')
        (self.home.home / "vibes2").mkdir()
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.press(window, marks, "gear")
        self.press(window, marks, "settings-page:Advanced")
        # The hub serves MCP from the start: off first, then on by the switch.
        app.ctl("set_mcp_enabled", {"on": False})
        self.assertTrue(self.x.until(lambda: self.shown(marks, "off · no agent can reach this hub"), 15))
        self.press(window, marks, "settings-mcp")
        self.assertTrue(self.x.until(lambda: app.ctl("mcp_status")["on"], 20), app.ctl("mcp_status"))
        address = app.ctl("mcp_status")["endpoint"]
        self.press(window, marks, "settings-copy")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "Copied"), 15), self.texts(marks))
        pasted = self.x.tool(["xclip", "-o", "-selection", "clipboard"])
        self.assertEqual(pasted, address)
        self.x.screenshot(window, self.shots / "hub.png")
        # A folder the hub refuses keeps what was typed; one it takes is kept
        # for the next start.
        self.press(window, marks, "settings-section:Folders")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-folder:0"), 15))

        def typed(text: str) -> None:
            # The field takes a frame's characters before its keys: the
            # clearing keys go in frames of their own.
            self.press(window, marks, "settings-folder:0")
            self.hold(window, "ctrl+a")
            self.hold(window, "BackSpace")
            self.keys(window, *["slash" if c == "/" else "asciitilde" if c == "~" else c for c in text])
            self.hold(window, "Return")
        typed("nowhere")
        self.assertTrue(self.x.until(lambda: any(t.startswith('"nowhere" is not an absolute path')
                                                 for t in self.texts(marks)), 15), self.texts(marks))
        self.assertNotIn("set", app.ctl("get_state")["folders"]["vibes"])
        typed("~/vibes2")
        vibes2 = str(self.home.home / "vibes2")
        self.assertTrue(self.x.until(lambda: app.ctl("get_state")["folders"]["vibes"].get("set") == vibes2, 15),
                        app.ctl("get_state")["folders"]["vibes"])
        # The pack served on loopback, installed from its row.
        self.press(window, marks, "shader-pack-jam")
        self.assertTrue(self.x.until(lambda: self.shown(marks, "1.0 installed"), 20), self.texts(marks))
        self.assertEqual(app.ctl("list_shader_packs")["packs"][0].get("installed"), "1.0")
        self.x.screenshot(window, self.shots / "folders.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-advanced"],
                           check=False)

    def test_webhooks_are_switched_on_the_running_service_discord_is_unavailable_and_a_code_link_asks_nothing(self):
        marks = self.shots / "marks.jsonl"
        app = self.start_app(bus=False, env={"ZELMOR_UI_MARKS": str(marks)})
        (window,) = self.x.windows_of("ovanti-zelmor")
        self.press(window, marks, "gear")
        self.press(window, marks, "settings-page:Advanced")
        self.press(window, marks, "settings-section:Webhooks")
        # The hub's own webhooks: on, towards the maker's service, which takes
        # nothing from a hub that is not linked, so "Link…" is offered.
        self.assertTrue(self.x.until(lambda: self.shown(marks, "on · 0 sent since zelmor started"), 15),
                        self.texts(marks))
        self.assertTrue(any(t.endswith(" · this zelmor isn’t linked to Discord, so no event goes yet")
                            for t in self.texts(marks)), self.texts(marks))
        self.assertIsNotNone(self.mark(marks, "settings-hooks-link"))
        # Switched off on the page: kept beside the configuration at once.
        hooks = self.home.config_dir / "hooks.toml"
        self.press(window, marks, "settings-hooks-on")
        self.assertIn("enabled = false", e2e.wait_text(hooks, lambda t: "enabled = false" in t, 15))
        self.assertTrue(self.x.until(lambda: self.shown(marks, "off · nothing is sent"), 15), self.texts(marks))
        self.assertEqual(os.stat(hooks).st_mode & 0o777, 0o600)
        self.x.screenshot(window, self.shots / "webhooks.png")

        def unavailable() -> bool:
            return any(t["text"].startswith("this zelmor can") for t in self.last_frame(marks)["texts"])
        self.press(window, marks, "settings-page:Discord")
        self.assertTrue(self.x.until(unavailable, 15), self.texts(marks))
        self.press(window, marks, "settings-done")
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") is None, 15))
        # A code link opens the page; the hub can't link, so nothing is asked.
        app.ctl("open_link", {"url": "zelmor://link?code=B5TZ-3HJW-6CNE"})
        self.assertTrue(self.x.until(lambda: self.mark(marks, "settings-done") and unavailable(), 15))
        time.sleep(1)
        self.assertIsNone(self.mark(marks, "discord-link-ask"))
        self.x.screenshot(window, self.shots / "discord.png")
        if os.environ.get("ZELMOR_E2E_KEEP_SHOTS"):
            subprocess.run(["cp", "-r", str(self.shots), os.environ["ZELMOR_E2E_KEEP_SHOTS"] + "-discord"],
                           check=False)


if __name__ == "__main__":
    e2e.main()
