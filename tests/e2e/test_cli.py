"""The command line: help, usage errors and their exit statuses."""

import base64
import hashlib
import re
import shutil
import socket
import subprocess
import threading
import unittest
from pathlib import Path

import zelmor_e2e as e2e


class GrammarTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def run_cli(self, *args):
        return e2e.run(args, home=self.home)

    def test_without_a_subcommand_the_help_goes_to_stderr_with_status_2(self):
        for args in ([], ["config"]):
            with self.subTest(args=args):
                done = self.run_cli(*args)
                self.assertEqual(done.status, 2)
                self.assertEqual(done.stdout, "")
                self.assertIn("Usage: ovanti-zelmor", done.stderr)
        self.assertTrue(self.run_cli().stderr.startswith("The zelmor OSC router\n"))

    def test_help_requests_print_to_stdout_with_status_0(self):
        for args in (["--help"], ["help"], ["run", "--help"], ["help", "config", "path"], ["sdp", "-h"]):
            with self.subTest(args=args):
                done = self.run_cli(*args)
                self.assertEqual(done.status, 0, done.stderr)
                self.assertEqual(done.stderr, "")
                self.assertIn("Usage: ovanti-zelmor", done.stdout)
        run_help = self.run_cli("run", "--help").stdout
        self.assertIn("Run the router: OSC in on :9000, delivery by subscription", run_help)
        self.assertIn("--record [<NAME>]", run_help)
        self.assertIn("Where takes live. Default: ~/Music/ovanti.audio/zelmor/takes", run_help)
        self.assertIn("[default: 127.0.0.1:9000]", self.run_cli("fake-device", "--help").stdout)

    def test_usage_errors_exit_2_with_the_parser_message(self):
        cases = [
            (["bogus"], "error: unrecognized subcommand 'bogus'"),
            (["monitor", "--port", "70000"], "error: invalid value '70000' for '--port <PORT>'"),
            (["replay", "latest", "--replay-link", "follow"], "[possible values: lead, off]"),
            (["replay", "latest", "--loop", "9-17"], "expected <bar>..<bar>, e.g. 9..17"),
            (["replay", "latest", "--loop", "1...3"], '".3": invalid digit found in string'),
            (["fake-device", "--pattern", "zigzag"], 'unknown pattern "zigzag" (sweep|circle|still)'),
            (["run", "--headless=yes"], "error: unexpected value 'yes' for '--headless' found"),
            (["ctl"], "error: the following required arguments were not provided:\n  <METHOD>"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                done = self.run_cli(*args)
                self.assertEqual(done.status, 2)
                self.assertIn(text, done.stderr)
                self.assertIn("For more information, try '--help'.", done.stderr)

    def test_the_app_without_real_devices_refuses_and_exits_1(self):
        done = self.run_cli("app")
        self.assertEqual(done.status, 1)
        self.assertIn("Error: this hub runs without real devices: the app refused (ZELMOR_NO_REAL_IO is set)\n",
                      done.stderr)

    def test_ctl_methods_marks_what_this_build_does_not_carry_out(self):
        done = self.run_cli("ctl", "methods")
        self.assertEqual(done.status, 0, done.stderr)
        lines = {line.split(" ", 1)[0]: line for line in done.stdout.splitlines()}
        # Every operation is carried out now: none is marked, and the list is whole.
        self.assertEqual([name for name, line in lines.items() if "(not in this build yet)" in line], [])
        for name in ("get_state", "link_start", "mesh_invite", "screenshot", "mesh_unpublish"):
            self.assertIn(name, lines)

    def test_version(self):
        done = self.run_cli("--version")
        self.assertEqual((done.status, done.stderr), (0, ""))
        self.assertRegex(done.stdout, r"^ovanti-zelmor \d+\.\d+\.\d+\n$")

    def test_output_that_cannot_be_written_fails_with_status_1(self):
        # `sdp > stream.sdp && ffplay stream.sdp` on a full disk must not go on.
        for args in (["sdp"], ["sdp", "--in", "5004"], ["ctl", "methods"], ["list"], ["config", "path"],
                     ["takes", "--json"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    done = subprocess.run([e2e.program(), *args], env=e2e.environment(self.home, "off"),
                                          cwd=self.home.work, stdout=full, stderr=subprocess.PIPE, text=True,
                                          stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertTrue(done.stderr.endswith(
                    "Error: writing to standard output\n\nCaused by:\n    No space left on device\n"), done.stderr)

    def test_ctl_names_the_config_it_cannot_read(self):
        done = self.run_cli("ctl", "get_state", "--config", "none.toml")
        self.assertEqual(done.status, 1)
        self.assertEqual(done.stderr, "Error: reading config none.toml\n\nCaused by:\n    No such file or directory\n")

    def test_config_path_and_init(self):
        done = self.run_cli("config", "path")
        self.assertEqual(done.status, 0, done.stderr)
        user = self.home.config_dir / "zelmor.toml"
        self.assertEqual(done.stdout, f"(built-in example; ovanti-zelmor config init writes {user})\n")
        done = self.run_cli("config", "init")
        self.assertEqual(done.status, 0, done.stderr)
        self.assertTrue(done.stdout.startswith(f"copied the shipped example to {user}\n"), done.stdout)
        self.assertEqual(self.run_cli("config", "path").stdout, f"{user} (user)\n")
        again = self.run_cli("config", "init")
        self.assertEqual(again.status, 1)
        self.assertIn(f"{user} already exists; not overwriting it", again.stderr)


# The libraries of devices, codecs, pads and the window (GLFW, OpenGL, EGL and
# libsystemd, which the status item's bus and DNS-SD bring): only a hub or
# an `app` that uses them loads them.
HEAVY = re.compile(r"lib(avcodec|avformat|avutil|swscale|swresample|vulkan|SDL2|pipewire|glfw|EGL|GL|OpenGL|systemd)"
                   r"[^/\s]*\.so")


class LoadedLibrariesTest(unittest.TestCase):
    """Commands that only talk to a hub, print or read files load none of the
    libraries of devices, codecs, pads and the window, neither at start nor
    later."""

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def test_commands_load_none_of_them(self):
        # The loader names each library it opens, at start or later.
        cases = [["--help"], ["--version"], ["config", "path"], ["takes"], ["sdp"], ["sdp", "--in", "5004"],
                 ["ctl", "methods"]]
        for args in cases:
            with self.subTest(args=args):
                done = e2e.run(args, home=self.home, env={"LD_DEBUG": "files"})
                self.assertEqual(done.status, 0, done.stderr[-2000:])
                self.assertIn("file=", done.stderr)
                self.assertEqual(HEAVY.findall(done.stderr), [])

    def test_ctl_waiting_for_its_answer_maps_none_of_them(self):
        # A console that takes the call and never answers holds `ctl` in it.
        with socket.create_server(("127.0.0.1", 0)) as console:
            console.settimeout(30)
            port = console.getsockname()[1]
            with e2e.Running(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=self.home) as ctl:
                taken, _ = console.accept()
                with taken:
                    taken.settimeout(30)
                    self.assertIn(b"GET /ws", taken.recv(65536))
                    maps = Path(f"/proc/{ctl.pid}/maps").read_text()
        self.assertIn("libstdc++", maps)
        self.assertEqual(HEAVY.findall(maps), [])


class CtlAnswerTest(unittest.TestCase):
    """What `ctl` makes of what the console answers."""

    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)

    def ctl_answered(self, *texts):
        """`ctl get_state` against a console that greets, then sends each of
        `texts` as the call's answer, and keeps the connection open."""
        answered = threading.Event()
        with socket.create_server(("127.0.0.1", 0)) as console:
            console.settimeout(30)
            port = console.getsockname()[1]

            def serve():
                taken, _ = console.accept()
                with taken:
                    taken.settimeout(30)
                    request = b""
                    while b"\r\n\r\n" not in request:
                        request += taken.recv(4096)
                    key = re.search(rb"Sec-WebSocket-Key: *(\S+)", request, re.I).group(1)
                    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
                    taken.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
                    taken.recv(65536)  # the call
                    for text in (b'{"t":"hello"}',) + texts:
                        taken.sendall(bytes([0x81, len(text)]) + text)
                    answered.wait(30)

            server = threading.Thread(target=serve, daemon=True)
            server.start()
            done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=self.home)
            answered.set()
            server.join(30)
        return done

    def test_ctl_ends_on_an_answer_that_is_not_json(self):
        done = self.ctl_answered(b"{nope")
        self.assertEqual(done.status, 1, done.stderr)
        self.assertEqual(done.stderr.strip(), "Error: parse error at line 1, column 3: syntax error while parsing "
                                              "object key - invalid literal; last read: '{no'; expected string literal")

    def test_ctl_shows_a_failed_calls_error_by_its_message_and_refuses_a_malformed_one(self):
        shown = "Error: get_state: "
        malformed = "Error: a malformed error\n\nCaused by:\n    "
        for error, expected in [
            (b'{"kind":"failed","message":"it broke"}', shown + "it broke"),
            (b'{"message":"it broke","kind":"invalid_params","extra":1}', shown + "it broke"),
            (b'["not_supported","it broke"]', shown + "it broke"),
            (b'{"kind":"failed","message":"a","message":"b"}', malformed + "duplicate field `message`"),
            (b'{"kind":"failed","kind":"failed","message":"b"}', malformed + "duplicate field `kind`"),
            (b'{"kind":"failed"}', malformed + "missing field `message`"),
            (b'5', malformed + "invalid type: integer `5`, expected struct ApiError"),
        ]:
            with self.subTest(error=error):
                done = self.ctl_answered(b'{"t":"result","id":1,"error":' + error + b"}")
                self.assertEqual(done.status, 1, done.stderr)
                self.assertEqual(done.stderr.strip(), expected)


class BundleTest(unittest.TestCase):
    """Started without arguments from inside <name>.app/Contents/MacOS, the program is `app`."""

    def test_the_bundle_rule(self):
        with e2e.Home() as home:
            cases = [
                ("Zelmor.app/Contents/MacOS", [], 1, "Error: this hub runs without real devices: the app refused"),
                ("Zelmor.app/Contents/MacOS", ["--help"], 0, ""),
                ("Zelmor/Contents/MacOS", [], 2, "Usage: ovanti-zelmor <COMMAND>"),
            ]
            for folder, args, status, text in cases:
                with self.subTest(folder=folder, args=args):
                    exe = home.root / folder / "ovanti-zelmor"
                    exe.parent.mkdir(parents=True, exist_ok=True)
                    if not exe.exists():
                        shutil.copy2(e2e.program(), exe)
                    done = subprocess.run([exe, *args], env=e2e.environment(home), cwd=home.work, capture_output=True,
                                          text=True, timeout=30)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertIn(text, done.stderr)


if __name__ == "__main__":
    e2e.main()
