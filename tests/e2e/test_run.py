"""`run`: starts, prints its banner, stops on a signal, refuses a second hub."""

import json
import re
import signal
import socket
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

# The banner, its extra lines included, up to the empty line that ends it.
BANNER_CONFIG = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
# Logged once the stop signals are caught, right after the banner.
SERVING = "serving until the router ends or a signal stops the hub"
DEBUG_RUN = {"ZELMOR_LOG": "info,ovanti_zelmor::cmd::run=debug"}
# Threads that are many of one kind, each doing the same work.
POOLS = set()


class RunTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.config, self.osc_port, self.console_port = self.home.write_ports_config()

    def start(self, *args):
        hub = e2e.Running(["run", *args], home=self.home, env=DEBUG_RUN)
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(BANNER_CONFIG)
        hub.wait_stderr(SERVING)
        return hub

    def test_banner_then_sigint_exits_130_sigterm_143_and_sighup_129(self):
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig):
                hub = self.start()
                self.assertIn("  zelmor hub console → ", hub.stdout)
                # No address towards a network here: the machine's name, as the console page shows it.
                host = socket.gethostname().strip()
                host = host if host.endswith(".local") else host + ".local"
                self.assertIn(f"  hub OSC            → {host}:{self.osc_port} (local: 127.0.0.1:{self.osc_port})", hub.stdout)
                self.assertIn(f"  config             → {self.config} (user)\n", hub.stdout)
                done = hub.stop(sig)
                self.assertEqual(done.status, status, done.stderr)
                self.assertIsNone(done.killed_by, "the hub must exit by itself, not die of the signal")
                self.assertIn(f"INFO  zelmor_hub::quit] signal {int(sig)}: quitting", done.stderr)

    def test_every_option_of_run_is_built_and_its_threads_carry_their_names(self):
        hub = self.start("--record", "jam", "--fake-midi", "--fake-pad", "--takes-dir", str(self.home.root / "takes"))
        # The kernel keeps 15 bytes of a name: the program's threads show their role ("ovanti-zelmor router"
        # reads "router"), a library's its own name ("ovanti-link-discovery" reads "ovanti-link-dis").
        wanted = {"hub", "log", "router", "api", "console accept", "audio", "record", "ovanti-link-dis",
                  "ovanti-link-uni", "ovanti-link-res", "ovanti-link-tic"}
        def thread_names():
            names = []
            for task in Path(f"/proc/{hub.pid}/task").iterdir():
                try:
                    names.append((task / "comm").read_text().strip())
                except OSError:
                    pass  # a thread that ended meanwhile
            return names

        deadline = time.monotonic() + 30
        while not wanted <= set(names := thread_names()) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLessEqual(wanted, set(names))
        # No two threads read alike, but the workers of one pool. A thread
        # reads as the one that started it until it names itself, so a pair
        # counts only when it stays.
        def alike():
            names = thread_names()
            return {n for n in names if names.count(n) > 1} - POOLS
        first = alike()
        time.sleep(0.5)
        self.assertEqual(sorted(first & alike()), [], sorted(thread_names()))
        done = hub.stop()
        self.assertNotIn("is not available yet", done.stderr)

    def test_a_taken_osc_port_is_said_in_the_banner_the_log_and_on_its_inputs(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
            holder.bind(("0.0.0.0", self.osc_port))
            other.bind(("0.0.0.0", 0))
            own = other.getsockname()[1]
            hub = self.start()
            line = f"  hub OSC            → cannot listen on :{self.osc_port}: another app is using the port; trying again"
            self.assertIn(line + "\n", hub.stdout)
            self.assertNotIn("(local: 127.0.0.1:", hub.stdout)
            # The inputs whose port is not read say why: on the shared port, and on a port of their own.
            ctl = lambda *a: e2e.run(["ctl", *a, "--console", f"127.0.0.1:{self.console_port}"], home=self.home)  # noqa: E731
            self.assertEqual(ctl("add_input", json.dumps({"name": "desk", "kind": "osc", "port": own})).status, 0)
            taken = lambda port: f"cannot listen on :{port}: another app is using the port; trying again"  # noqa: E731
            deadline, statuses = time.monotonic() + 15, {}
            while statuses != {"osc": taken(self.osc_port), "desk": taken(own)} and time.monotonic() < deadline:
                channels = json.loads(ctl("get_state").stdout)["inputs"][0]["channels"]
                statuses = {c["name"]: c.get("status") for c in channels}
                time.sleep(0.2)
            self.assertEqual(statuses, {"osc": taken(self.osc_port), "desk": taken(own)})
            done = hub.stop()
        self.assertIn(f"OSC: cannot listen on :{self.osc_port}: another app is using the port", done.stderr)

    def test_a_second_run_on_the_same_config_is_refused_with_the_holders_words(self):
        first = self.start()
        second = e2e.run(["run"], home=self.home)
        self.assertEqual(second.status, 1)
        self.assertIn(
            f"Error: zelmor is already running here (run, pid {first.pid}, config {self.config} (user)): reach it at "
            f"http://127.0.0.1:{self.console_port} or `ovanti-zelmor ctl get_state --console "
            f"127.0.0.1:{self.console_port}`. Not starting a second hub",
            second.stderr,
        )
        self.assertNotIn("zelmor hub console", second.stdout)
        start_log = (self.home.logs_dir / "start.log").read_text()
        self.assertIn("run did not start: zelmor is already running here", start_log)
        self.assertEqual(first.stop(signal.SIGTERM).status, 143)
        self.assertIn("zelmor_hub::quit] signal 15: quitting", first.stderr)
        # The lock goes with its holder: the next hub starts.
        self.assertEqual(self.start().stop().status, 130)

    def test_a_failed_start_logs_one_error_line_and_exits_1(self):
        done = e2e.run(["run", "--config", str(self.home.root / "missing.toml")], home=self.home)
        self.assertEqual(done.status, 1)
        self.assertIn("ERROR ovanti_zelmor] run: ", done.stderr)
        self.assertIn("\nError: ", "\n" + done.stderr)
        self.assertIn("run did not start: ", (self.home.logs_dir / "start.log").read_text())

    def test_an_input_table_that_does_not_hold_is_set_aside_and_the_banner_says_so(self):
        inputs = self.home.config_dir / "inputs"
        inputs.mkdir(parents=True, exist_ok=True)
        bad = inputs / "default.toml"
        bad.write_text(
            'format = 1\n[[input]]\nname = "local"\n'
            '[[input.channel]]\nname = "pads"\nkind = "osc"\nport = 9100\n'
            '[[input.channel]]\nname = "keys"\nkind = "osc"\nport = 9100\n'
        )
        hub = e2e.Running(["run"], home=self.home, env=DEBUG_RUN)
        self.addCleanup(hub.__exit__)
        banner = hub.wait_stdout(BANNER_CONFIG).group(0)
        line = next(l for l in banner.splitlines() if l.startswith("  set aside          → "))
        self.assertIn(f"→ {bad} is now {bad}.unreadable-", line)
        self.assertIn('"keys": port 9100 is another channel\'s', line)
        self.assertIn("zelmor runs the default inputs", line)
        self.assertFalse(bad.exists())
        self.assertEqual(hub.stop().status, 130)

    def test_a_fault_of_the_configuration_sets_aside_only_the_configuration(self):
        inputs = self.home.config_dir / "inputs" / "default.toml"
        inputs.parent.mkdir(parents=True, exist_ok=True)
        mine = 'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "phone"\nkind = "osc"\n'
        inputs.write_text(mine)
        self.config.write_text(self.config.read_text() + "\n[audio]\nsample_rate = 7\n")
        hub = e2e.Running(["run"], home=self.home, env=DEBUG_RUN)
        self.addCleanup(hub.__exit__)
        banner = hub.wait_stdout(BANNER_CONFIG).group(0)
        line = next(l for l in banner.splitlines() if l.startswith("  set aside          → "))
        self.assertIn(f"→ {self.config} is now {self.config}.unreadable-", line)
        self.assertIn("[audio] sample_rate at line 8: a sample rate is 8000..384000 Hz, got 7", line)
        self.assertIn(f"  start log          → {self.home.logs_dir / 'start.log'}\n", banner)
        self.assertEqual(inputs.read_text(), mine)
        self.assertEqual(list(inputs.parent.glob("*.unreadable-*")), [])
        self.assertIn(f"set aside {self.config}", (self.home.logs_dir / "start.log").read_text())
        self.assertEqual(hub.stop().status, 130)

    def test_a_taken_mcp_port_is_said_in_the_banner_and_taken_once_free(self):
        mcp_port = e2e.free_port("tcp")
        self.config.write_text(self.config.read_text() + f"\n[api]\nmcp_port = {mcp_port}\n")
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", mcp_port))
        holder.listen()
        hub = self.start()
        line = f"  agents (MCP)       → cannot listen on :{mcp_port}: another app is using the port; trying again\n"
        self.assertIn(line, hub.stdout)
        holder.close()
        hub.wait_stderr(f"plane: MCP on at http://127.0.0.1:{mcp_port}/mcp", timeout=30)
        status = e2e.run(["ctl", "mcp_status", "--console", f"127.0.0.1:{self.console_port}"], home=self.home)
        self.assertEqual(json.loads(status.stdout)["on"], True, status.stderr)
        done = hub.stop()
        self.assertEqual(done.stderr.count("MCP unavailable on"), 1, done.stderr)

    def test_an_outputs_file_a_newer_hub_wrote_runs_and_the_start_says_it_is_never_written(self):
        outputs = self.home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text("format = 2\n[sync]\nsignal_delay_ms = 5\n")
        hub = self.start()
        self.assertIn(f"WARN  zelmor::config] {outputs}: outputs file format 2 is newer than this hub's 1: it plays, "
                      "and is never written\n", hub.stderr)
        self.assertEqual(outputs.read_text(), "format = 2\n[sync]\nsignal_delay_ms = 5\n")

    def test_the_folders_the_environment_forces_win_over_the_settings_in_the_state(self):
        vibes, routing = self.home.root / "vibes-here", self.home.root / "routing-here"
        self.config.write_text(self.config.read_text() + f'\n[folders]\nvibes = "{self.home.root / "set"}"\n')
        hub = e2e.ConsoleHub.start(self, self.home, self.console_port,
                                   env={"ZELMOR_VIBES_DIR": str(vibes), "ZELMOR_ROUTING_DIR": str(routing)})
        folders = hub.ctl("get_state")["folders"]
        self.assertEqual((folders["vibes"]["path"], folders["routing"]["path"]), (str(vibes), str(routing)))
        self.assertEqual(folders["vibes"]["overridden"],
                         f"$ZELMOR_VIBES_DIR is set ({vibes}): it wins over the setting")
        self.assertEqual(folders["routing"]["overridden"],
                         f"$ZELMOR_ROUTING_DIR is set ({routing}): it wins over the setting")
        # The setting is kept, and is not what the next start uses either.
        self.assertEqual(folders["vibes"]["set"], str(self.home.root / "set"))
        self.assertNotIn("next", folders["vibes"])

    def test_folders_left_from_the_old_layout_are_said_in_the_state(self):
        scenes = self.home.music / "ovanti.audio" / "zelmor" / "scenes"
        scenes.mkdir(parents=True)
        controllers = self.home.config_dir / "controllers"
        controllers.mkdir(parents=True)
        hub = e2e.ConsoleHub.start(self, self.home, self.console_port)
        vibes, mappings = scenes.parent / "vibes", self.home.config_dir / "mappings"
        folders = hub.ctl("get_state")["folders"]
        self.assertEqual(folders["vibes"].get("problem"),
                         f"move {scenes} to {vibes} and rename each scene.toml to vibe.toml; "
                         "until then the shipped default vibe runs")
        self.assertEqual(folders["mappings"].get("problem"),
                         f"move {controllers} to {mappings / 'default'}; until then each controller plays "
                         "its model's default and a mapping edit is not saved")
        self.assertNotIn("problem", folders["routing"])

    def test_a_folder_set_as_a_relative_path_is_not_read_and_the_default_serves(self):
        """Relative `[folders]` entries would name a folder under wherever the
        hub was started: each is warned about, and the default folder holds
        the mapping sets, the shader library and the vibes, now and after a
        restart, while the file keeps the key as written."""
        self.config.write_text(self.config.read_text() + '\n[folders]\nvibes = "rel/vibes"\n'
                               'mappings = "relmaps"\nshaders = "relshaders"\n')
        (self.home.work / "relmaps" / "stray").mkdir(parents=True)
        (self.home.work / "relshaders").mkdir()
        (self.home.work / "relshaders" / "stray.wgsl").write_text("// not the library\n")
        hub = e2e.ConsoleHub.start(self, self.home, self.console_port)
        for key, path in (("vibes", "rel/vibes"), ("mappings", "relmaps"), ("shaders", "relshaders")):
            hub.wait_stderr(f'[folders] {key} = "{path}" is not an absolute path: not read')
        mappings = self.home.config_dir / "mappings"
        self.assertEqual(hub.ctl("layer_new", {"layer": "mappings", "name": "live"})["path"], str(mappings / "live"))
        self.assertTrue((mappings / "live").is_dir())
        self.assertFalse((self.home.work / "relmaps" / "live").exists())
        listed = hub.ctl("list_layers", {"layer": "mappings"})["layers"][0]
        self.assertEqual((listed["dir"], [f["name"] for f in listed["files"]]), (str(mappings), ["default", "live"]))
        offered = [f for lib in hub.ctl("list_shaders", {})["libraries"] for f in lib.get("files", [])]
        self.assertFalse([f for f in offered if "stray" in f], offered)
        folders = hub.ctl("get_state")["folders"]
        self.assertEqual(folders["mappings"]["path"], str(mappings))
        self.assertEqual(folders["shaders"]["path"], str(self.home.music / "ovanti.audio" / "zelmor" / "shaders"))
        # Nothing waits for the next start: it would not read the entry either.
        self.assertNotIn("next", folders["vibes"])
        self.assertIn('vibes = "rel/vibes"', self.config.read_text())

    def test_a_hub_on_the_built_in_example_says_its_edits_end_with_it(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        hub = e2e.ConsoleHub.start(self, home, 9098)
        live_only = ("edits to the built-in example apply live only and end when the hub stops; "
                     "`ovanti-zelmor ctl create_user_config` keeps them from now on")
        user = home.config_dir / "zelmor.toml"
        self.assertIn(f"  config             → (built-in example; ovanti-zelmor config init writes {user})\n"
                      f"{' ' * 23}{live_only}\n", hub.stdout)
        with e2e.ConsoleSocket(9098) as page:
            hello = page.recv()
            self.assertEqual((hello["t"], hello["config"]["source"], hello["config"]["autosave"]),
                             ("hello", "built-in", False))
            # The first edit that will end with the hub says so to its caller alone, once.
            self.assertEqual(hub.ctl("set_signal_delay", {"ms": 40})["note"], "not kept: " + live_only)
            self.assertNotIn("note", page.recv_until(lambda m: m["t"] == "state_patch"))
            self.assertNotIn("note", hub.ctl("add_input", {"name": "phone", "kind": "osc"}))
        self.assertEqual(hub.ctl("create_user_config")["autosave"], True)
        self.assertNotIn("note", hub.ctl("set_signal_delay", {"ms": 41}))
        with e2e.ConsoleSocket(9098) as page:
            self.assertEqual(page.recv()["config"]["autosave"], True)
        self.assertEqual(hub.stop().status, 130)

    def test_every_target_a_hub_logs_under_is_one_the_readme_lists(self):
        """With real devices on and no sound server, every part says what it
        lacks: each line's target is one the README's Logs table names (`…`
        a target and those below it), so a filter from the table reaches it."""
        readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
        table = readme.split("| target | what logs under it |", 1)[1].split("\n\n", 1)[0]
        listed = [t.rstrip("…").removesuffix("::") for row in table.splitlines()[2:]
                  for t in re.findall(r"`([^`]+)`", row.split(" | ")[0])]
        runtime = self.home.root / "run"
        runtime.mkdir(mode=0o700)
        env = {"ZELMOR_LOG": "trace", "XDG_RUNTIME_DIR": str(runtime)}
        with e2e.Running(["run"], home=self.home, real_io="on", env=env) as hub:
            hub.wait_stdout(BANNER_CONFIG)
            hub.wait_stderr("midi: no MIDI port notifications")
            done = hub.stop()
        targets = set(re.findall(r"^\[\S+ [A-Z]+ +([^\]]+)\]", done.stderr, re.M))
        self.assertIn("zelmor_hub::midi_io", targets)
        unlisted = [t for t in targets if not any(t == l or t.startswith(l + "::") for l in listed)]
        self.assertEqual(sorted(unlisted), [])


class RealDeviceSwitchTest(unittest.TestCase):
    """The decision table, read from the environment of a started hub."""

    CASES = [
        ({}, None),
        ({"ZELMOR_NO_REAL_IO": "1"}, "ZELMOR_NO_REAL_IO is set"),
        ({"ZELMOR_NO_REAL_IO": "1", "ZELMOR_REAL_IO": "1"}, "ZELMOR_NO_REAL_IO is set"),
        ({"ZELMOR_NO_REAL_IO": "0"}, None),
        ({"ZELMOR_NO_REAL_IO": ""}, None),
        ({"CLAUDECODE": "1"}, "launched by a coding agent (CLAUDECODE is set; ZELMOR_REAL_IO=1 allows it)"),
        ({"CLAUDECODE": "1", "ZELMOR_REAL_IO": "1"}, None),
        ({"CLAUDECODE": "1", "ZELMOR_REAL_IO": "true"}, "(CLAUDECODE is set;"),
        ({"CODEX_SANDBOX": "x", "GEMINI_CLI": "1"}, "(CODEX_SANDBOX is set;"),
        ({"PI_CODING_AGENT": "00"}, "(PI_CODING_AGENT is set;"),
        # A value that is no Unicode text (the byte 0xff) counts as not set.
        ({"ZELMOR_NO_REAL_IO": "\udcff"}, None),
        ({"CLAUDECODE": "\udcff", "GEMINI_CLI": "1"}, "(GEMINI_CLI is set;"),
        ({"ZELMOR_UNDER_TEST": "", "ZELMOR_REAL_IO": "1"}, "a test process: give the hub a fake"),
    ]

    def test_decision_table(self):
        for env, reason in self.CASES:
            with self.subTest(env=env), e2e.Home() as home:
                home.write_ports_config()
                with e2e.Running(["run"], home=home, real_io=None, env={**env, **DEBUG_RUN}) as hub:
                    hub.wait_stdout(BANNER_CONFIG)
                    hub.wait_stderr(SERVING)
                    done = hub.stop()
                self.assertEqual(done.status, 130, done.stderr)
                if reason is None:
                    self.assertNotIn("runs without real devices", done.stderr)
                else:
                    self.assertIn("WARN  zelmor_hub::real_io] this hub runs without real devices (", done.stderr)
                    self.assertIn(reason, done.stderr)


if __name__ == "__main__":
    e2e.main()
