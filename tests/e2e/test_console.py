"""The console: `ctl` against a running hub, the WebSocket's calls and patches,
its refusals word for word, and who may only watch."""

import json
import os
import resource
import signal
import socket
import threading
import time
import unittest

import zelmor_e2e as e2e


class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = e2e.Home()
        cls.config, cls.osc_port, cls.port = cls.home.write_ports_config()
        cls.hub = e2e.Running(["run"], home=cls.home)
        cls.hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{cls.port}\n")

    @classmethod
    def tearDownClass(cls):
        cls.hub.__exit__()
        cls.home.cleanup()

    def ctl(self, *args):
        return e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.port}"], home=self.home)

    def test_ctl_get_state_prints_the_state_as_indented_json(self):
        done = self.ctl("get_state")
        self.assertEqual(done.status, 0, done.stderr)
        state = json.loads(done.stdout)
        self.assertIn("signal_delay_ms", state)
        self.assertTrue(done.stdout.startswith('{\n  "'), done.stdout[:40])
        # Without --console, the configuration names the port.
        by_config = e2e.run(["ctl", "get_state", "--config", str(self.config)], home=self.home)
        self.assertEqual(by_config.status, 0, by_config.stderr)

    def test_a_change_through_ctl_reaches_another_page_as_a_patch(self):
        with e2e.ConsoleSocket(self.port) as page:
            self.assertEqual(page.recv()["t"], "hello")
            self.assertEqual(page.recv()["t"], "state")
            done = self.ctl("set_device_delay", '{"ms":37}')
            self.assertEqual(done.status, 0, done.stderr)
            self.assertIn({"path": "device_delay_ms", "value": 37}, json.loads(done.stdout)["changes"])
            patch = page.recv_until(lambda m: m["t"] == "state_patch")
            self.assertIn({"path": "device_delay_ms", "value": 37}, patch["changes"])

    def test_a_page_that_asks_for_levels_gets_them(self):
        with e2e.ConsoleSocket(self.port) as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "watch", "addrs": [], "levels": True})
            levels = page.recv_until(lambda m: m["t"] == "levels", timeout=10)
            self.assertEqual(sorted(levels), ["channels", "mixes", "t", "ts"])
            later = page.recv_until(lambda m: m["t"] == "levels", timeout=10)
            self.assertGreater(later["ts"], levels["ts"])

    def test_a_call_skips_names_it_does_not_take_and_refuses_one_given_twice(self):
        def signal_delay():
            return json.loads(self.ctl("get_state").stdout)["signal_delay_ms"]

        extra = self.ctl("set_signal_delay", '{"ms":40,"note":"x"}')
        self.assertEqual(extra.status, 0, extra.stderr)
        self.assertEqual(signal_delay(), 40)
        journaled = len(json.loads(self.ctl("journal", "{}").stdout).get("entries", []))
        twice = self.ctl("set_signal_delay", '{"ms":10,"ms":20}')
        self.assertEqual(twice.stderr, "Error: set_signal_delay: invalid parameters for set_signal_delay: "
                                       "duplicate field `ms`\n")
        row = self.ctl("set_controller_mapping",
                       '{"controller":"c","rows":[{"control":"a","control":"b","action":"x"}]}')
        self.assertEqual(row.stderr, "Error: set_controller_mapping: invalid parameters for set_controller_mapping: "
                                     "rows[0]: duplicate field `control`\n")
        self.assertEqual(signal_delay(), 40)
        self.assertEqual(len(json.loads(self.ctl("journal", "{}").stdout).get("entries", [])), journaled)

    def test_unknown_methods_and_bad_parameters_are_answered_word_for_word(self):
        unknown = self.ctl("no_such_method")
        self.assertEqual(unknown.status, 1)
        self.assertTrue(
            unknown.stderr.startswith('Error: no_such_method: unknown method "no_such_method"; methods: get_state, '),
            unknown.stderr,
        )
        bad = self.ctl("set_signal_delay", '{"ms":"x"}')
        self.assertEqual(bad.status, 1)
        self.assertEqual(
            bad.stderr,
            'Error: set_signal_delay: invalid parameters for set_signal_delay: ms: invalid type: string "x", '
            "expected a whole number from 0 to 4294967295\n",
        )
        not_json = self.ctl("get_state", "{nope")
        self.assertEqual(not_json.status, 1)
        self.assertTrue(not_json.stderr.startswith("Error: parameters are not JSON: parse error at line 1, column 3: "),
                        not_json.stderr)
        # JSON all the same: a number past every range is out of range.
        huge = self.ctl("set_signal_delay", '{"ms":1e999}')
        self.assertEqual(huge.stderr, "Error: parameters: 1e999 is out of range\n")
        typo = self.ctl("set_signal_delay", '{"mss":5}')
        self.assertEqual(typo.stderr, "Error: set_signal_delay: invalid parameters for set_signal_delay: "
                                      "missing field `ms`\n")
        # Inside a record too a name it does not take is skipped.
        hots = self.ctl("add_destination", '{"name":"x","target":{"hots":"127.0.0.1","port":9001}}')
        self.assertEqual(hots.stderr, "Error: add_destination: invalid parameters for add_destination: target: "
                                      "missing field `host`\n")
        array = self.ctl("set_signal_delay", "[5]")
        self.assertEqual(array.stderr, "Error: set_signal_delay: invalid parameters for set_signal_delay: "
                                       "expected an object with ms\n")
        scalar = self.ctl("set_buffer_frames", "5")
        self.assertEqual(scalar.stderr, "Error: set_buffer_frames: invalid parameters for set_buffer_frames: "
                                        "invalid type: integer `5`, expected struct ZelmorApiSetBufferFramesParams\n")
        with e2e.ConsoleSocket(self.port) as page:
            page.send({"t": "call", "id": "a", "method": 5})
            self.assertEqual(
                page.recv_until(lambda m: m["t"] == "result"),
                {"t": "result", "id": None, "error": {"kind": "invalid_params", "message": "a call needs a method"}},
            )
            page.send({"t": "call", "id": "b", "method": "add_destination", "params": {"name": "x", "target": 5}})
            self.assertEqual(
                page.recv_until(lambda m: m["t"] == "result")["error"]["message"],
                "invalid parameters for add_destination: target: expected an object with host "
                "(it takes host, port, rtp_port, audio_out, midi)",
            )
            page.send({"t": "call", "id": "c", "method": "layer_open", "params": "vibe"})
            self.assertEqual(
                page.recv_until(lambda m: m["t"] == "result")["error"]["message"],
                'invalid parameters for layer_open: invalid type: string "vibe", '
                "expected struct ZelmorApiLayerOpenParams",
            )
        self.assertNotIn("x", [d["name"] for d in json.loads(self.ctl("get_state").stdout)["destinations"]])

    def test_a_text_that_stops_inside_a_character_is_answered_in_utf8(self):
        """The reader's words quote the bytes it stopped at: for "é", read as a
        literal, the first half of the character. The answer carries them as
        U+FFFD (a browser closes a socket whose text is not UTF-8), and the
        page is served on."""
        with e2e.ConsoleSocket(self.port) as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send("é")
            self.assertEqual(
                page.recv_until(lambda m: m["t"] == "result"),
                {"t": "result", "id": None, "error": {"kind": "invalid_params", "message":
                 "not JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
                 "last read: '\ufffd'"}},
            )
            page.send({"t": "call", "id": "c", "method": "get_state"})
            self.assertIn("signal_delay_ms", page.recv_until(lambda m: m["t"] == "result")["ok"])

    def test_no_hub_is_said_with_the_address(self):
        port = e2e.free_port("tcp")
        done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=self.home)
        self.assertEqual(done.status, 1)
        self.assertTrue(
            done.stderr.startswith(f"Error: no hub console at 127.0.0.1:{port} (is the hub running?)"), done.stderr
        )

    def test_ctl_methods_lists_without_a_hub(self):
        done = e2e.run(["ctl", "methods", "{}", "--console", "127.0.0.1:1"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 158)

    def test_foreign_origins_are_refused_and_loopback_pages_only_watch(self):
        for origin in ("http://example.com", "null", f"http://LOCALHOST:{self.port}"):
            with self.subTest(origin=origin):
                with e2e.ConsoleSocket(self.port, origin=origin) as refused:
                    self.assertEqual(refused.status, 403)
        self.hub.wait_stderr('console: refused a WebSocket from origin Some("http://example.com")')
        status, headers, body = e2e.http_get(self.port, "/ws", {"Origin": "http://example.com", "Upgrade": "websocket", "Sec-WebSocket-Key": "x"})
        self.assertEqual((status, body), (403, b"foreign origin\n"))

        with e2e.ConsoleSocket(self.port, origin="http://localhost:3000") as page:
            self.assertEqual(page.status, 101)
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "call", "id": 9, "method": "set_signal_delay", "params": {"ms": 5}})
            self.assertEqual(
                page.recv_until(lambda m: m["t"] == "result"),
                {"t": "result", "id": 9, "error": {"kind": "failed", "message": "this connection is read-only"}},
            )
        with e2e.ConsoleSocket(self.port, path="/ws?readonly=1", origin=f"http://127.0.0.1:{self.port}") as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "set_sync", "signal_delay_ms": 44})
            page.send({"t": "call", "id": 1, "method": "get_state"})
            self.assertEqual(page.recv_until(lambda m: m["t"] == "result")["error"]["kind"], "failed")
        self.hub.wait_stderr("sent a command; ignored: ")
        state = json.loads(self.ctl("get_state").stdout)
        self.assertNotEqual(state["signal_delay_ms"], 44)

    def test_the_page_and_its_routes(self):
        status, headers, body = e2e.http_get(self.port, "/?x=1")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn(b"<title>zelmor hub console</title>", body)
        self.assertEqual(e2e.http_get(self.port, "/", method="POST")[0], 405)
        self.assertEqual(e2e.http_get(self.port, "/nope")[0], 404)
        status, headers, body = e2e.http_get(self.port, "/ndi/status")
        self.assertEqual((status, headers.get("access-control-allow-origin")), (200, None))
        self.assertEqual(json.loads(body)["state"], "off")

    def test_the_ndi_status_is_read_by_this_machines_pages_alone(self):
        status, headers, body = e2e.http_get(self.port, "/ndi/status", {"Origin": "http://localhost:3000"})
        self.assertEqual((status, headers["access-control-allow-origin"]), (200, "http://localhost:3000"))
        self.assertEqual(json.loads(body)["state"], "off")
        # Another site's page, and one whose own name was rebound to
        # 127.0.0.1 (it sends no Origin to its own host), read nothing.
        for origin, host in (("https://evil.example", None), (None, f"evil.example:{self.port}")):
            with self.subTest(origin=origin, host=host):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=5)
                head = f"GET /ndi/status HTTP/1.1\r\nHost: {host or f'127.0.0.1:{self.port}'}\r\n"
                head += f"Origin: {origin}\r\n" if origin else ""
                sock.sendall((head + "\r\n").encode())
                answer = b""
                while chunk := sock.recv(4096):
                    answer += chunk
                sock.close()
                self.assertTrue(answer.startswith(b"HTTP/1.1 403 Forbidden\r\n"), answer)
                self.assertTrue(answer.endswith(b"\r\n\r\nforeign origin\n"), answer)
                self.assertNotIn(b"state", answer)
        self.hub.wait_stderr(f'console: refused /ndi/status from origin None for host Some("evil.example:{self.port}")')


class InputActivityTest(unittest.TestCase):
    def test_an_osc_inputs_level_moves_with_its_messages_and_falls_back(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _, _, console = home.write_ports_config()
        knobs = e2e.free_port("udp")
        (home.config_dir / "inputs").mkdir(parents=True)
        (home.config_dir / "inputs" / "default.toml").write_text(
            f'format = 1\n[[input]]\nname = "local"\n[[input.channel]]\nname = "knobs"\nkind = "osc"\nport = {knobs}\n')
        hub = e2e.ConsoleHub.start(self, home, console)
        sender = e2e.OscPeer()
        self.addCleanup(sender.close)

        def knobs_level(levels: dict) -> dict:
            return next(c for c in levels["channels"] if c["channel"] == "local\u00b7knobs")

        with e2e.ConsoleSocket(console) as page:
            seen: list[dict] = []

            def level_until(accept, what: str, timeout: float) -> dict:
                deadline = time.monotonic() + timeout
                while time.monotonic() < deadline:
                    try:
                        message = page.recv(max(0.01, deadline - time.monotonic()))
                    except TimeoutError:
                        break
                    if message["t"] == "levels":
                        seen.append(knobs_level(message))
                        if accept(seen[-1]):
                            return seen[-1]
                self.fail(f"the page never showed {what}; it showed {seen[-3:]}")

            page.recv_until(lambda m: m["t"] == "state")
            page.send({"t": "watch", "addrs": [], "levels": True})
            quiet = level_until(lambda _: True, "a level", 10)
            self.assertEqual((quiet["peak"], quiet["rms"], quiet["rate"]), (0, 0, 0), quiet)
            for i in range(30):
                sender.send(knobs, "/knob/1", i / 30)
            # A busy flow: its level near the top (1 − e^(−count/20)), its rate
            # the messages of the last second.
            busy = level_until(lambda c: c["rms"] > 0.3, "the knobs busy", 10)
            self.assertGreater(busy["rate"], 10, busy)
            self.assertGreater(knobs_level(hub.ctl("levels"))["rate"], 0)
            # Once it stops, the level falls back over a few seconds.
            level_until(lambda c: c["rms"] < 0.05, "the knobs falling back", 15)


class ConsoleQuitTest(unittest.TestCase):
    def test_an_edit_answered_ok_is_written_before_sigterm_ends_the_hub(self):
        with e2e.Home() as home:
            config, _, port = home.write_ports_config()
            hub = e2e.Running(["run"], home=home)
            try:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")
                done = e2e.run(["ctl", "set_signal_delay", '{"ms":123}', "--console", f"127.0.0.1:{port}"], home=home)
                self.assertEqual(done.status, 0, done.stderr)
                finished = hub.stop(signal.SIGTERM)
            finally:
                hub.__exit__()
            self.assertEqual(finished.status, 143, finished.stderr)
            # The delay is this machine's: it lives in its outputs file.
            outputs = home.config_dir / "outputs" / "default.toml"
            self.assertIn("signal_delay_ms = 123", outputs.read_text())


class CrowdTest(unittest.TestCase):
    # The most connections the console holds at once.
    MOST = 128

    def test_ctl_is_served_while_a_crowd_of_slow_connections_is_held(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 4096:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
        with e2e.Home() as home:
            _, _, port = home.write_ports_config()
            hub = e2e.Running(["run"], home=home)
            crowd = []

            def threads() -> int:
                return len(os.listdir(f"/proc/{hub.pid}/task"))

            def drip():
                """The crowd still held open, each given one more header line
                (no single read of the hub waits long enough to end it)."""
                held = []
                for sock in crowd:
                    try:
                        if sock.recv(4096) == b"":
                            sock.close()
                            continue
                    except BlockingIOError:
                        pass
                    except OSError:
                        sock.close()
                        continue
                    try:
                        sock.send(b"X-Slow: 1\r\n")
                        held.append(sock)
                    except OSError:
                        sock.close()
                return held

            try:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")
                before = threads()
                # Each sends the start of a request, never the end of its head.
                for i in range(2000):
                    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                    sock.sendall(b"GET /ws HTTP/1.1\r\n")
                    sock.setblocking(False)
                    crowd.append(sock)
                    if i % 100 == 99:
                        crowd = drip()
                done = []
                ctl = threading.Thread(target=lambda: done.append(
                    e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=home)))
                ctl.start()
                most_threads = 0
                give_up = time.monotonic() + 60
                while time.monotonic() < give_up and (ctl.is_alive() or len(crowd) > self.MOST):
                    crowd = drip()
                    most_threads = max(most_threads, threads())
                    ctl.join(0.5)
                ctl.join(30)
                self.assertEqual(len(done), 1)
                self.assertEqual(done[0].status, 0, done[0].stderr)
                self.assertIn("signal_delay_ms", json.loads(done[0].stdout))
                # The hub made room by cutting off the ones waiting longest
                # for their heads: it holds no more than its bound, and no
                # more threads for them.
                self.assertLessEqual(len(crowd), self.MOST)
                self.assertGreater(len(crowd), self.MOST // 2)
                self.assertLessEqual(most_threads - before, self.MOST + 8)
            finally:
                for sock in crowd:
                    sock.close()
                hub.__exit__()


class ManyAddressesTest(unittest.TestCase):
    def test_ctl_answers_a_hub_that_a_sender_flooded_with_addresses(self):
        # Every `ctl` call opens a page, and a page is greeted with every
        # address the hub has seen: after a sender minted more than the table
        # keeps, that greeting and the changes after it are megabytes long, and
        # they must not use up the call's five seconds.
        with e2e.Home() as home:
            _, osc_port, port = home.write_ports_config()
            hub = e2e.Running(["run"], home=home)
            try:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")
                with e2e.ConsoleSocket(port) as watching:
                    watching.recv_until(lambda m: m["t"] == "state")
                    # Minted until the router says so: a busy machine drops some.
                    with e2e.OscPeer() as peer:
                        for i in range(400_000):
                            peer.send(osc_port, f"/minted/by/a/sender/{i}", 0.5)
                            if i % 500 == 0:
                                time.sleep(0.03)
                                if "distinct OSC addresses seen" in hub.stderr:
                                    break
                    hub.wait_stderr("distinct OSC addresses seen", timeout=60)
                    # The table's changes have reached the plane.
                    watching.recv_until(lambda m: m["t"] == "addrs" and len(m["list"]) > 1000, timeout=30)
                # All of them: on a loaded machine the router is still taking
                # the flood in from its socket many seconds after the sender
                # stopped, and reports what changed every half second (lists
                # of thousands of rows, megabytes each). A page opened afresh
                # (with no backlog of its own) sees it quiet: two seconds
                # without such a list after its greeting (the beat's own
                # addresses still change, a row or two at a time).
                give_up = time.monotonic() + 90
                while time.monotonic() < give_up:
                    with e2e.ConsoleSocket(port) as page:
                        page.recv_until(lambda m: m["t"] == "addrs", timeout=30)
                        try:
                            page.recv_until(lambda m: m["t"] == "addrs" and len(m["list"]) > 100, timeout=2)
                        except TimeoutError:
                            break
                for _ in range(3):
                    done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{port}"], home=home)
                    self.assertEqual(done.status, 0, done.stderr)
                with e2e.ConsoleSocket(port) as page:
                    greeting = page.recv_until(lambda m: m["t"] == "addrs", timeout=30)
                    self.assertTrue(greeting["full"])
                    self.assertGreater(len(greeting["list"]), 30_000)
            finally:
                hub.__exit__()

if __name__ == "__main__":
    e2e.main()
