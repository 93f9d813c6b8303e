"""The setup files as a user writes them: every form of a value is read, a value
that does not read costs only its entry (the rest of the file runs, the file
stays on disk byte for byte), a file reached through a symbolic link is never
a way out of the hub's folders, and an oversized file is refused unread."""

import contextlib
import os
import pwd
import re
import shutil
import stat
import subprocess
import unittest
from pathlib import Path

import zelmor_e2e as e2e

INPUTS_HEAD = 'format = 1\n[[input]]\nname = "local"\n'


class SetupFormsTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.config, _, self.console = self.home.write_ports_config()
        self.config_text = self.config.read_text()
        self.inputs = self.home.config_dir / "inputs" / "default.toml"
        self.outputs = self.home.config_dir / "outputs" / "default.toml"
        self.inputs.parent.mkdir(parents=True, exist_ok=True)
        self.outputs.parent.mkdir(parents=True, exist_ok=True)

    def start(self) -> e2e.ConsoleHub:
        return e2e.ConsoleHub.start(self, self.home, self.console)

    @contextlib.contextmanager
    def restoring(self):
        """The home's files as set up, once a case of a table ends."""
        try:
            yield
        finally:
            for each in (self.inputs, self.outputs):
                each.unlink(missing_ok=True)
            self.config.write_text(self.config_text)

    @contextlib.contextmanager
    def running(self):
        """A hub for one case of a table, stopped when the case ends."""
        hub = self.start()
        try:
            yield hub
        finally:
            hub.__exit__(None, None, None)

    def channels(self, state: dict) -> dict:
        local = next(i for i in state["inputs"] if i["name"] == "local")
        return {c["name"]: c for c in local["channels"]}

    def dests(self, state: dict) -> dict:
        return {d["name"]: d for d in state["destinations"]}

    def ignored(self, state: dict, kind: str) -> list:
        """The keys the state's `ignored` lists for the file of that kind."""
        return [k for row in state.get("ignored", []) if row["kind"] == kind for k in row["keys"]]

    def test_every_form_of_a_value_is_read_and_nothing_is_set_aside(self):
        # Root keys come before the first table: pad and ndi first.
        self.inputs.write_text(
            'format = 1\npad = [true, ["*"], 250, 0.7, 0.3]\n'
            'ndi = [false, "", "", "highest", "/opt/x/libndi.so.6", 12]\n'
            '[[input]]\nname = "local"\n'
            '[[input.channel]]\nname = "phone"\nkind = { osc = {} }\nport = 9301\n'
            '[[input.channel]]\nname = "keys"\nport = 9302\n[input.channel.kind.osc]\n')
        self.outputs.write_text(
            'format = 1\nsync = [80, 30]\n'
            '[[dest]]\nname = "synth"\nmidi = { port = "Zelmor Test", virtual = true, clock = { off = {} } }\n'
            '[[dest]]\nname = "drum"\nmidi = ["Zelmor Drum", true, "thru"]\n')
        inputs_before, outputs_before = self.inputs.read_bytes(), self.outputs.read_bytes()
        hub = self.start()
        state = hub.ctl("get_state")
        self.assertNotIn("set_aside", state)
        channels = self.channels(state)
        self.assertEqual((channels["phone"]["kind"], channels["phone"]["port"]), ("osc", 9301))
        self.assertEqual((channels["keys"]["kind"], channels["keys"]["port"]), ("osc", 9302))
        dests = self.dests(state)
        self.assertEqual(dests["synth"]["target"]["midi"],
                         {"port": "Zelmor Test", "virtual": True, "clock": "off"})
        self.assertEqual(dests["drum"]["target"]["midi"], {"port": "Zelmor Drum", "virtual": True, "clock": "thru"})
        self.assertEqual((state["signal_delay_ms"], state["device_delay_ms"]), (80, 30))
        self.assertEqual(state["ndi_max_fps"], 12)
        self.assertEqual(self.inputs.read_bytes(), inputs_before)
        self.assertEqual(self.outputs.read_bytes(), outputs_before)
        # A save keeps the array form of the sync table.
        hub.ctl("set_signal_delay", {"ms": 90})
        e2e.wait_text(self.outputs, lambda t: "sync = [90, 30]" in t)
        self.assertIn('midi = { port = "Zelmor Test", virtual = true, clock = { off = {} } }',
                      self.outputs.read_text())

    def test_a_value_that_does_not_read_costs_only_its_entry_and_the_file_stays(self):
        cases = [
            ("inputs", self.inputs,
             INPUTS_HEAD + '[[input.channel]]\nname = "phone"\nkind = "osc"\nport = 9301\n'
             '[[input.channel]]\nname = "tablet"\nkind = "oscc"\nport = 9302\n',
             '[[input.channel]] "tablet" could not be read: unknown variant `oscc`, expected `osc`, `audio`, '
             '`video`, `midi`, `device` or `pad` for key `input.channel.kind` at line 10 column 8',
             lambda state: self.assertEqual(list(self.channels(state)), ["phone"]),
             '\nkind = "oscc"\n'),
            ("outputs", self.outputs,
             'format = 1\n[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = 9444\n'
             '[[dest]]\nname = "synth"\nmidi = { port = "x", clock = "sometimes" }\n',
             '[[dest]] "synth" could not be read: unknown variant `sometimes`, expected `link`, `thru` or `off` '
             'for key `dest.midi.clock` at line 8 column 30',
             lambda state: self.assertEqual(list(self.dests(state)), ["td"]),
             'midi = { port = "x", clock = "sometimes" }\n'),
            ("config", self.config,
             self.config.read_text() + '\n[audio]\nsample_rate = "fast"\nbuffer_frames = 512\n',
             'audio.sample_rate could not be read: invalid type: a string, expected an unsigned integer for key '
             '`audio.sample_rate` at line 8 column 15',
             lambda state: self.assertEqual(state["buffer_frames"], 512),
             # A setting the hub writes itself takes its value, typed.
             "\nsample_rate = 48000\n"),
        ]
        for kind, path, text, why, still, saved in cases:
            path.write_text(text)
            with self.subTest(file=kind), self.restoring(), self.running() as hub:
                state = hub.ctl("get_state")
                self.assertEqual(state["set_aside"], [{
                    "kind": kind, "path": str(path), "moved_to": str(path), "why": why,
                    "fix": "zelmor runs the rest of the file without it and leaves the file as it is. "
                           "Mend the entry, then `reload`"}])
                still(state)
                self.assertIn(f"  left out           → {path}: {why}.", hub.stdout)
                self.assertEqual(path.read_text(), text)
                # The commands that read the configuration on their own (`ctl`
                # finds the console by it) read it as the start did.
                for command in (["ctl", "get_state"], ["list"]):
                    done = e2e.run(command, home=self.home)
                    self.assertEqual(done.status, 0, f"{command}: {done.stderr}")
                # An edit of each file through the hub keeps the entry on disk.
                hub.ctl("set_signal_delay", {"ms": 40})
                hub.ctl("add_input", {"name": "added", "kind": "osc"})
                hub.ctl("set_record_video", {"on": False})
                e2e.wait_text(self.outputs, lambda t: "signal_delay_ms = 40" in t)
                e2e.wait_text(self.inputs, lambda t: 'name = "added"' in t)
                e2e.wait_text(self.config, lambda t: "video = false" in t)
                self.assertIn(saved, path.read_text())
                self.assertEqual(list(path.parent.glob("*.unreadable-*")), [])

    def test_a_reload_of_a_file_with_a_value_that_does_not_read_leaves_out_only_its_entry(self):
        # Each file, running well, is edited by hand: one entry changed as it
        # should be and one with a value that does not read.
        self.inputs.write_text(INPUTS_HEAD + '[[input.channel]]\nname = "phone"\nkind = "osc"\nport = 9301\n')
        self.outputs.write_text('format = 1\n[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = 9444\n')
        cases = [
            ("inputs", self.inputs,
             INPUTS_HEAD + '[[input.channel]]\nname = "phone"\nkind = "osc"\nport = 9305\nprot = 9306\n'
             '[[input.channel]]\nname = "tablet"\nkind = "oscc"\nport = 9302\n',
             '[[input.channel]] "tablet" could not be read: unknown variant `oscc`, expected `osc`, `audio`, '
             '`video`, `midi`, `device` or `pad` for key `input.channel.kind` at line 11 column 8',
             # A key it does not read is said beside the entry left out.
             lambda state: self.assertEqual(
                 ({n: c.get("port") for n, c in self.channels(state).items()}, self.ignored(state, "inputs")),
                 ({"phone": 9305}, ["input.channel.prot"])),
             '\nkind = "oscc"\n'),
            ("outputs", self.outputs,
             'format = 1\n[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = 9555\n'
             '[[dest]]\nname = "synth"\nmidi = { port = "x", clock = "sometimes" }\n',
             '[[dest]] "synth" could not be read: unknown variant `sometimes`, expected `link`, `thru` or `off` '
             'for key `dest.midi.clock` at line 8 column 30',
             lambda state: self.assertEqual({n: d["target"].get("port") for n, d in self.dests(state).items()},
                                            {"td": 9555}),
             'midi = { port = "x", clock = "sometimes" }\n'),
            ("config", self.config,
             self.config_text + '\n[audio]\nsample_rate = "fast"\nbuffer_frames = 512\n',
             'audio.sample_rate could not be read: invalid type: a string, expected an unsigned integer for key '
             '`audio.sample_rate` at line 8 column 15',
             lambda state: self.assertEqual(state["buffer_frames"], 512),
             "\nsample_rate = 48000\n"),
        ]
        hub = self.start()
        for (kind, path, text, why, still, saved), edit in zip(cases, [
                ("add_input", {"name": "added", "kind": "osc"}, 'name = "added"'),
                ("set_signal_delay", {"ms": 40}, "signal_delay_ms = 40"),
                ("set_record_video", {"on": False}, "video = false")]):
            with self.subTest(file=kind):
                path.write_text(text)
                hub.state_until(lambda s: any(c["path"] == str(path) for c in s.get("changed_on_disk", [])))
                answer = hub.ctl("reload")
                self.assertIn(f"left out {path}: {why}. zelmor runs the rest of the file without it and leaves "
                              "the file as it is. Mend the entry, then `reload`", answer["skipped"])
                state = hub.ctl("get_state")
                still(state)
                self.assertEqual(state.get("changed_on_disk", []), [])
                # Taken in, the file is what it was on disk, and an edit through
                # the hub keeps the entry it left out.
                self.assertEqual(path.read_text(), text)
                method, params, written = edit
                hub.ctl(method, params)
                e2e.wait_text(path, lambda t: written in t)
                self.assertIn(saved, path.read_text())
                self.assertEqual(list(path.parent.glob("*.unreadable-*")), [])
        # An inputs file switched to reads the same way.
        studio = self.inputs.parent / "studio.toml"
        text = (INPUTS_HEAD + '[[input.channel]]\nname = "pads"\nkind = "osc"\nport = 9311\nfilterr = ["/x"]\n'
                '[[input.channel]]\nname = "drums"\nkind = "osc"\nport = "ninety"\n')
        studio.write_text(text)
        answer = hub.ctl("layer_switch", {"layer": "inputs", "name": "studio"})
        self.assertIn(f'left out {studio}: [[input.channel]] "drums" could not be read: invalid type: a string, '
                      'expected an unsigned integer for key `input.channel.port` at line 12 column 8. zelmor runs '
                      'the rest of the file without it and leaves the file as it is. Mend the entry, then `reload`',
                      answer["skipped"])
        state = hub.ctl("get_state")
        self.assertEqual((list(self.channels(state)), self.ignored(state, "inputs")), (["pads"], ["input.channel.filterr"]))
        self.assertEqual(studio.read_text(), text)
        self.assertNotIn("set_aside", state)

    def test_a_routing_row_that_does_not_read_is_left_out_and_the_rest_of_the_routing_runs(self):
        routing = self.home.music / "ovanti.audio" / "zelmor" / "routing" / "default" / "routing.toml"
        routing.parent.mkdir(parents=True)
        self.outputs.write_text('format = 1\n[[dest]]\nname = "td"\nhost = "127.0.0.1"\nport = 9444\n')
        text = ('format = 1\n\n# tonight\n[[mix]]\nname = "booth"\ngains = {}\n\n'
                '[[mix]]\nname = "wall"\ntiming = "soon"\n')
        routing.write_text(text)
        hub = self.start()
        state = hub.ctl("get_state")
        why = ('[[mix]] "wall" could not be read: line 10, column 10: unknown variant `soon`, expected `room` or '
               '`live`')
        self.assertEqual(state["set_aside"], [{
            "kind": "routing", "path": str(routing), "moved_to": str(routing), "why": why,
            "fix": "zelmor runs the rest of the file without it and leaves the file as it is. "
                   "Mend the entry, then `reload`"}])
        self.assertEqual([m["name"] for m in state["mixes"]], ["main", "local", "replays", "booth"])
        self.assertEqual(routing.read_text(), text)
        self.assertEqual(list(routing.parent.glob("*.unreadable-*")), [])
        # An edit of the routing's mixes keeps the row it left out.
        hub.ctl("add_mix", {"name": "side", "kind": "audio"})
        e2e.wait_text(routing, lambda t: 'name = "side"' in t)
        self.assertIn('[[mix]]\nname = "wall"\ntiming = "soon"\n', routing.read_text())
        # A row added by hand that does not read is left out of a reload too.
        routing.write_text(routing.read_text() + '\n[[dest]]\nname = "td"\nsubscribe = 5\n')
        hub.state_until(lambda s: any(c["file"] == "routing" for c in s.get("changed_on_disk", [])))
        answer = hub.ctl("reload")
        self.assertTrue(any(line.startswith(f'left out {routing}: [[dest]] "td" could not be read: ')
                            for line in answer["skipped"]), answer)
        state = hub.ctl("get_state")
        self.assertIn("side", [m["name"] for m in state["mixes"]])
        self.assertIn("td", self.dests(state))

    def test_one_bad_mesh_value_takes_its_default_and_the_mesh_stays_on(self):
        for key, value, why in [
            ("codec", '"mp3"', "unknown variant `mp3`, expected `l16` or `opus`"),
            ("codec", '"OPUS"', "unknown variant `OPUS`, expected `l16` or `opus`"),
            ("port", "99999", "invalid value: integer `99999`, expected 0..=65535"),
            ("transport", '"kelpp"', "unknown variant `kelpp`, expected `overlay` or `kelp`"),
        ]:
            text = self.config_text + f"\n[mesh]\nenabled = true\n{key} = {value}\n"
            self.config.write_text(text)
            with self.subTest(key=key, value=value), self.restoring(), self.running() as hub:
                state = hub.ctl("get_state")
                [row] = state["set_aside"]
                self.assertEqual(row["why"], f"mesh.{key} could not be read: {why} for key `mesh.{key}` at line 9 "
                                             f"column {len(key) + 4}")
                self.assertEqual(row["moved_to"], str(self.config))
                self.assertTrue(state["mesh_enabled"])
                # The hub adds its mesh key; the user's text stays, the bad value with it.
                after = self.config.read_text()
                self.assertTrue(after.startswith(text), after)
                self.assertRegex(after[len(text):], r"^key = \"[0-9a-f]{64}\"\n$")
                self.assertEqual(list(self.config.parent.glob("*.unreadable-*")), [])

    def test_a_setting_of_the_wrong_type_takes_the_hubs_value_at_the_next_save(self):
        # A switch written as a string reads as left out (off); a name in its
        # one-key table reads as that name.
        text = (self.config_text + '\n[oscquery]\nenabled = "yes"  # on, I hope\n'
                '\n[record]\nvideo_cap = { "1080p" = {} }\n')
        self.config.write_text(text)
        hub = self.start()
        state = hub.ctl("get_state")
        self.assertEqual(state["oscquery"]["enabled"], False)
        self.assertEqual([row["why"].split(" ")[0] for row in state["set_aside"]], ["oscquery.enabled"])
        # A save for another setting writes the switch as the hub runs it, in
        # its place; the name stays as written and no other key is added.
        hub.ctl("set_record_video", {"on": False})
        want = (self.config_text + '\n[oscquery]\nenabled = false  # on, I hope\n'
                '\n[record]\nvideo_cap = { "1080p" = {} }\nvideo = false\n')
        self.assertEqual(e2e.wait_text(self.config, lambda t: t == want), want)
        self.assertEqual(hub.ctl("get_state")["oscquery"]["enabled"], False)

    def test_a_symlinked_file_that_does_not_read_is_copied_aside_and_what_it_points_to_is_kept(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("file modes count only for a user other than root: needs root and setpriv to become one")
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody to run the hub as")
        dotfiles = self.home.root / "dotfiles"
        dotfiles.mkdir()
        wrap = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
        for place in (self.config, self.inputs):
            with self.subTest(file=place.name):
                self.config.unlink(missing_ok=True)
                self.config.write_text(self.config_text)
                target = dotfiles / f"{place.parent.name}-{place.name}"
                target.write_text("[audio\nsample_rate = 48000\n")
                target.chmod(0o640)
                place.unlink(missing_ok=True)
                place.symlink_to(target)
                subprocess.run(["chown", "-R", "-h", f"{nobody.pw_uid}:{nobody.pw_gid}", str(self.home.root)],
                               check=True)
                hub = e2e.Running(["run"], home=self.home, wrap=wrap, env={"ZELMOR_LOG": "info"})
                self.addCleanup(hub.__exit__)
                hub.wait_stdout(e2e.BANNER)
                # What the link pointed to is as it was, its mode too.
                self.assertEqual(target.read_text(), "[audio\nsample_rate = 48000\n")
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o640)
                self.assertEqual([p.name for p in dotfiles.iterdir() if "unreadable" in p.name], [])
                [copy] = place.parent.glob(place.name + ".unreadable-*")
                self.assertFalse(copy.is_symlink())
                self.assertEqual(copy.read_text(), target.read_text())
                self.assertEqual(stat.S_IMODE(copy.stat().st_mode), 0o640)
                self.assertIn(f"{place} is now {copy}", hub.stdout)
                self.assertIn(f"{target} (the file the link pointed to) is left as it was", hub.stdout)
                if place == self.config:
                    # The fresh configuration stands in the link's place, no more open than what it replaces.
                    self.assertFalse(place.is_symlink())
                    self.assertEqual(stat.S_IMODE(place.stat().st_mode), 0o640)
                else:
                    self.assertFalse(place.exists() or place.is_symlink())
                self.assertEqual(hub.stop().status, 130)
                copy.unlink()

    def test_an_oversized_setup_file_is_refused_unread_and_left_as_it_is(self):
        self.inputs.write_text(INPUTS_HEAD)
        for path in (self.config, self.inputs):
            with self.subTest(file=path.name):
                was = path.read_text()
                big = was + ("# " + "x" * 98 + "\n") * 50_000
                path.write_text(big)
                done = e2e.run(["run"], home=self.home)
                self.assertEqual(done.status, 1, done.stderr)
                try:
                    self.assertIn(f"{path} is left where it is (it is {len(big) / 1e6:.1f} MB, and a setup file "
                                  "over 4 MB is not read) and the hub does not start", done.stderr)
                    self.assertEqual(path.read_text(), big)
                    self.assertEqual(list(path.parent.glob("*.unreadable-*")), [])
                finally:
                    path.write_text(was)


if __name__ == "__main__":
    e2e.main()
