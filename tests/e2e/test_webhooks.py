"""Webhooks as a receiver of the user's own sees them: `hooks.toml` beside the
configuration names the receiver and its secret; the hub posts `app.started`
when it starts and `jam.started` and `jam.ended` as its mesh links and
unlinks peers, each signed with the secret over its timestamp and body. A
receiver that fails is tried again with the same delivery id, one that
refuses is given up, one that hangs does not hold the quit, and what was not
delivered waits in the outbox for the next start. Settings that send
nothing say why, and a hub a coding agent started sends none; the URL and
the secret are never in the log or the state."""

import hashlib
import hmac
import json
import os
import re
import stat
import subprocess
import sys
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

# A receiver on 127.0.0.1:PORT that writes each request as a JSON line to
# OUT and answers from SCRIPT ("503,200": 503 first, then 200; "hang": never).
RECEIVER = r"""
import http.server, json, sys, time
port, out, script = int(sys.argv[1]), sys.argv[2], sys.argv[3]
answers = [] if script == "hang" else [int(a) for a in script.split(",") if a]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        with open(out, "a") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()), "body": body}) + "\n")
        if script == "hang":
            time.sleep(3600)
        self.send_response(answers.pop(0) if answers else 200)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
open(out + ".ready", "w").close()
server.serve_forever()
"""

SECRET = "a secret of mine, 24 long"
TOKEN = "tok-9f2c"


class Receiver:
    """The receiver run for a case, at `port` or a free one; `wrap` runs it in
    another namespace."""

    def __init__(self, case: unittest.TestCase, script: str = "", port: int | None = None,
                 wrap: list[str] | None = None) -> None:
        self.port = port or e2e.free_port("tcp")
        self.out = Path(case.home.work) / f"received-{self.port}-{time.monotonic_ns()}.jsonl"
        ready = Path(f"{self.out}.ready")
        self.process = subprocess.Popen([*(wrap or []), sys.executable, "-c", RECEIVER, str(self.port), str(self.out),
                                         script], stdin=subprocess.DEVNULL)
        case.addCleanup(self.stop)
        deadline = time.monotonic() + 10
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the receiver did not start")
            time.sleep(0.05)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}/in?token={TOKEN}"

    def requests(self) -> list[dict]:
        if not self.out.exists():
            return []
        return [json.loads(line) for line in self.out.read_text().splitlines()]

    def until(self, count: int, timeout: float = 30.0) -> list[dict]:
        deadline = time.monotonic() + timeout
        while len(self.requests()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        got = self.requests()
        if len(got) < count:
            raise AssertionError(f"{len(got)} requests, not {count}: {got}")
        return got

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def signed(request: dict, secret: str = SECRET) -> bool:
    h = request["headers"]
    mac = hmac.new(secret.encode(), f"{h['X-Timestamp']}.{request['body']}".encode(), hashlib.sha256).hexdigest()
    return h["X-Signature"] == f"sha256={mac}"


def settings(url: str, secret: str | None = SECRET, extra: str = "") -> str:
    return f'url = "{url}"\n' + (f'secret = "{secret}"\n' if secret is not None else "") + extra


class WebhooksTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        _, _, self.console = self.home.write_ports_config()
        self.hooks = self.home.config_dir / "hooks.toml"

    def start(self) -> e2e.ConsoleHub:
        return e2e.ConsoleHub.start(self, self.home, self.console)

    def assert_no_secret_in(self, hub: e2e.ConsoleHub, *texts: str) -> None:
        for text in (hub.stderr, hub.stdout, *texts):
            self.assertNotIn(SECRET, text)
            self.assertNotIn(TOKEN, text)

    def test_a_start_is_told_signed_and_a_failure_is_tried_again_with_the_same_id(self):
        receiver = Receiver(self, "503")
        self.hooks.write_text(settings(receiver.url))
        hub = self.start()
        first, again = receiver.until(2)
        self.assertEqual(first["body"], again["body"])
        self.assertEqual(first["path"], f"/in?token={TOKEN}")
        body = json.loads(again["body"])
        self.assertEqual((body["event"], body["id"]), ("app.started", 1))
        self.assertEqual(sorted(body["data"]), ["os", "product", "version"])
        self.assertEqual(body["data"]["product"], "zelmor")
        for request in (first, again):
            self.assertTrue(signed(request), request)
            self.assertEqual(request["headers"]["Content-Type"], "application/json")
        device = (self.home.config_dir / "hooks-device").read_text().strip()
        self.assertRegex(device, r"^[0-9a-f]{32}$")
        self.assertEqual(again["headers"]["X-Hook-Device"], device)
        self.assertIn("webhooks: app.started #1 not delivered: the receiver answered HTTP 503; tried 1 time, "
                      "again in 2 s", hub.stderr)
        # The files it keeps are owner-only; only the settings hold the URL.
        kept = [p for p in self.home.config_dir.iterdir() if p.name.startswith("hooks")]
        for path in kept:
            if path != self.hooks:
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)
                self.assertNotIn(TOKEN, path.read_text() + path.name)
        state = json.dumps(hub.ctl("get_state"))
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.assert_no_secret_in(hub, state)

    def test_a_refusal_is_given_up_and_a_hung_receiver_leaves_the_event_for_the_next_start(self):
        refusing = Receiver(self, "400")
        self.hooks.write_text(settings(refusing.url))
        hub = self.start()
        hub.wait_stderr("webhooks: app.started #1 given up: the receiver refused it with HTTP 400")
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.assertEqual(len(refusing.requests()), 1)

        hung = Receiver(self, "hang")
        self.hooks.write_text(settings(hung.url))
        hub = self.start()
        hung.until(1)
        # The quit waits for it a while, then goes; the event stays kept.
        stopped = hub.stop()
        self.assertEqual(stopped.status, 130, hub.stderr)
        self.assertIn("webhooks: 1 event(s) still waiting at quit; they are kept for the next start", hub.stderr)
        hung.stop()

        # Back at the same address, it gets the kept event, then this start's.
        taking = Receiver(self, port=hung.port)
        hub = self.start()
        first, second = taking.until(2)
        self.assertEqual([(json.loads(r["body"])["event"], json.loads(r["body"])["id"]) for r in (first, second)],
                         [("app.started", 1), ("app.started", 2)])
        self.assertEqual(json.loads(first["body"]), json.loads(hung.requests()[0]["body"]))
        self.assertTrue(signed(first))
        self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_settings_that_send_nothing_say_why_and_a_broken_file_is_left_as_it_is(self):
        receiver = Receiver(self)
        cases = [
            (settings(receiver.url, None), "webhooks: its URL has no secret, so no event goes there ("),
            (settings(f"ftp://127.0.0.1:{receiver.port}/in?token={TOKEN}"),
             "webhooks: its URL is not used: the URL must begin with http:// or https:// ("),
            ("enabled = 3\n" + settings(receiver.url),
             f"webhooks: not started: parsing {self.hooks}: invalid type: an integer, expected a boolean for key "
             "`enabled` at line 1 column 11"),
        ]
        for text, words in cases:
            self.hooks.write_text(text)
            hub = self.start()
            hub.wait_stderr(words)
            self.assertEqual(hub.stop().status, 130, hub.stderr)
            self.assertEqual(self.hooks.read_text(), text)
            self.assert_no_secret_in(hub)
        self.assertEqual(receiver.requests(), [])
        # Turned off, a good receiver hears nothing either; nor from a hub a
        # coding agent started, which may run in the user's own home.
        self.hooks.write_text(settings(receiver.url, extra="enabled = false\n"))
        hub = self.start()
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.hooks.write_text(settings(receiver.url))
        hub = e2e.ConsoleHub.start(self, self.home, self.console, real_io=None, env={"CLAUDECODE": "1"})
        hub.wait_stderr("webhooks: not started: launched by a coding agent (CLAUDECODE is set")
        self.assertEqual(hub.stop().status, 130, hub.stderr)
        self.assertEqual(receiver.requests(), [])


class JamTest(e2e.HubsInNet, unittest.TestCase):
    """Two hubs on the mesh's test network: A invites, B joins."""

    def setUp(self):
        self.overlay_hubs(2, 'name = "hub-{hub}"\n')
        self.home = self.homes[1]

    def test_a_jam_is_told_when_a_peer_links_and_when_it_ends_or_the_hub_quits(self):
        receiver = Receiver(self, wrap=self.net.in_hub(1))
        (self.homes[1].config_dir / "hooks.toml").write_text(settings(receiver.url))
        b_receiver = Receiver(self, wrap=self.net.in_hub(2))
        (self.homes[2].config_dir / "hooks.toml").write_text(settings(b_receiver.url))
        a, b = self.start(1), self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        host, b_name = self.ctl(1, "mesh_peers")["name"], self.ctl(2, "mesh_peers")["name"]
        self.ctl(2, "mesh_join", {"ticket": ticket})

        def events(count: int) -> list[tuple[str, dict]]:
            return [(json.loads(r["body"])["event"], json.loads(r["body"])["data"]) for r in receiver.until(count)]

        started = events(2)[1]
        self.assertEqual(started[0], "jam.started")
        self.assertEqual((started[1]["hubs"], started[1]["host"], started[1]["product"]), (2, host, "zelmor"))
        self.assertRegex(started[1]["session"], r"^[0-9a-f]{32}$")
        # B looks at its links once a second: it has told its own jam before it goes.
        b_receiver.until(2)
        # B goes: the jam ends, with the same session and the most hubs seen.
        self.assertEqual(b.stop().status, 130, b.stderr)
        self.assertEqual(events(3)[2], ("jam.ended", started[1]))
        # B, which joined, told its own receiver of the same jam, hosted by A,
        # and of its end as it quit.
        b_events = [(json.loads(r["body"])["event"], json.loads(r["body"])["data"]) for r in b_receiver.until(3)]
        self.assertEqual([e for e, _ in b_events], ["app.started", "jam.started", "jam.ended"])
        self.assertEqual((host, b_name), ("hub-1", "hub-2"))
        self.assertEqual((b_events[1][1]["hubs"], b_events[1][1]["host"]), (2, host))
        self.assertEqual(b_events[2][1], b_events[1][1])
        # B back, joining by its kept ticket: a new jam, ended when A quits.
        b = self.start(2)
        again = events(4)[3]
        self.assertEqual(again[0], "jam.started")
        self.assertNotEqual(again[1]["session"], started[1]["session"])
        self.assertEqual(a.stop().status, 130, a.stderr)
        self.assertEqual(events(5)[4], ("jam.ended", again[1]))
        self.assertTrue(all(signed(r) for r in receiver.requests()))
        self.assertNotIn(TOKEN, a.stderr)


if __name__ == "__main__":
    e2e.main()
