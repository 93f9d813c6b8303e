"""OSCQuery: the hub's address tree over HTTP word for word, values of the
addresses a WebSocket listens to as binary OSC, the switch that closes them,
and the two services a DNS-SD daemon on this loopback sees."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BANNER = re.compile(r"  config             → .*\n(?:  .*\n)*\n")
OSCQUERY_LINE = re.compile(r"\n  OSCQuery           → http://([^\n:]+):(\d+)\n")


def sorted_compact(value) -> str:
    """The JSON text with every object's members in byte order, as the hub writes it."""
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


class OscQueryTest(unittest.TestCase):
    def start(self, real_io: str = "off", env: dict[str, str] | None = None) -> e2e.Running:
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.osc_port = e2e.free_port("udp")
        self.console_port = e2e.free_port("tcp")
        self.port = e2e.free_port("tcp")
        self.home.write_config(
            f"[osc]\nlisten_port = {self.osc_port}\n\n[console]\nport = {self.console_port}\n\n"
            f"[oscquery]\nenabled = true\nport = {self.port}\n"
        )
        hub = e2e.Running(["run"], home=self.home, real_io=real_io, env={"ZELMOR_LOG": "info", **(env or {})})
        self.addCleanup(hub.__exit__)
        banner = hub.wait_stdout(BANNER).group(0)
        line = OSCQUERY_LINE.search(banner)
        self.assertIsNotNone(line, banner)
        # Listening on every interface of a machine with no address towards
        # the network, it is reached on loopback.
        self.assertEqual((line.group(1), int(line.group(2))), ("127.0.0.1", self.port), banner)
        return hub

    def get(self, target: str) -> tuple[int, dict[str, str], bytes]:
        return e2e.http_get(self.port, target)

    def ctl(self, *args) -> e2e.Finished:
        return e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.console_port}"], home=self.home)

    def seen_by_the_hub(self, hub, address: str, value: float) -> None:
        """Sends `value` to `address` until the hub's tree shows it."""
        with e2e.OscPeer() as phone:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                phone.send(self.osc_port, address, value)
                status, _, body = self.get(address + "?VALUE")
                if status == 200 and json.loads(body) == {"VALUE": [value]}:
                    return
                time.sleep(0.1)
        self.fail(f"the tree never showed {address} = {value}\n{hub.stderr}")

    def test_the_tree_a_node_an_attribute_and_host_info_word_for_word(self):
        hub = self.start()
        self.seen_by_the_hub(hub, "/phone/fader", 0.25)
        # One value seen: no range (its smallest and largest are the same).
        fader = '{"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub","FULL_PATH":"/phone/fader","TYPE":"f","VALUE":[0.25]}'
        answers = {
            "/phone/fader": (200, "application/json", fader),
            "/phone/fader/": (200, "application/json", fader),
            "/phone": (200, "application/json", '{"ACCESS":0,"CONTENTS":{"fader":' + fader + '},"FULL_PATH":"/phone"}'),
            "/phone/fader?VALUE": (200, "application/json", '{"VALUE":[0.25]}'),
            "/phone/fader?ACCESS": (200, "application/json", '{"ACCESS":1}'),
            "/phone/fader?RANGE": (204, "text/plain", ""),
            "/zelmor/local/knob/none": (404, "text/plain", "no such container or method\n"),
            "/phone?value": (400, "text/plain", "unsupported attribute\n"),
            "/anything?HOST_INFO": (
                200,
                "application/json",
                '{"EXTENSIONS":{"ACCESS":true,"CONTENTS":true,"DESCRIPTION":true,"FULL_PATH":true,"LISTEN":true,'
                '"RANGE":true,"TYPE":true,"VALUE":true},"NAME":"Ovanti Zelmor (' + machine_host() + ')",'
                f'"OSC_PORT":{self.osc_port},"OSC_TRANSPORT":"UDP"}}',
            ),
        }
        for target, (status, kind, body) in answers.items():
            with self.subTest(target=target):
                got_status, headers, got_body = self.get(target)
                self.assertEqual((got_status, headers["content-type"], got_body.decode()), (status, kind, body))
                self.assertEqual(headers["content-length"], str(len(got_body)))
                self.assertEqual((headers["cache-control"], headers["connection"]), ("no-store", "close"))

        # The whole tree: members sorted throughout, the root described as
        # the hub, the address seen and the signals made while listening.
        status, headers, body = self.get("/")
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        tree = json.loads(body)
        self.assertEqual(body.decode(), sorted_compact(tree))
        self.assertEqual(
            {k: v for k, v in tree.items() if k != "CONTENTS"},
            {"ACCESS": 0, "DESCRIPTION": "Ovanti Zelmor", "FULL_PATH": "/"},
        )
        self.assertEqual(sorted_compact(tree["CONTENTS"]["phone"]["CONTENTS"]["fader"]), fader)
        self.assertEqual(
            tree["CONTENTS"]["zelmor"]["CONTENTS"]["local"]["CONTENTS"]["clock"]["CONTENTS"]["phase"]["RANGE"],
            [{"MAX": 1.0, "MIN": 0.0}],
        )
        status, _, body = self.get("/ HTTP")  # a target with a space is not a request
        self.assertEqual((status, body), (400, b"bad request\n"))
        status, _, body = e2e.http_get(self.port, "/", method="POST")
        self.assertEqual((status, body), (405, b"GET only\n"))

    def test_listened_values_arrive_as_binary_osc_until_ignored_or_switched_off(self):
        hub = self.start()
        with e2e.ConsoleSocket(self.port, "/", origin="http://evil.example") as refused:
            self.assertEqual(refused.status, 403)
        hub.wait_stderr('oscquery: refused a WebSocket from origin Some("http://evil.example")')
        with e2e.ConsoleSocket(self.port, "/", origin="null") as refused:
            self.assertEqual(refused.status, 403)

        with e2e.ConsoleSocket(self.port, "/") as client, e2e.OscPeer() as phone:
            self.assertEqual(client.status, 101)
            client.send({"COMMAND": "LISTEN", "DATA": "/phone/fader"})
            first = self.next_value(client, phone, "/phone/fader", 0.5)
            self.assertEqual((first.address, first.tags(), first.values()), ("/phone/fader", "f", [0.5]))
            # An integer is sent on as a float.
            later = self.next_value(client, phone, "/phone/fader", 3)
            self.assertEqual((later.tags(), later.values()), ("f", [3.0]))
            # Another address, not listened to, never comes.
            phone.send(self.osc_port, "/phone/other", 0.125)

            client.send({"COMMAND": "IGNORE", "DATA": "/phone/fader"})
            time.sleep(0.5)
            self.drain(client)
            for _ in range(5):
                phone.send(self.osc_port, "/phone/fader", 0.75)
                time.sleep(0.05)
            self.assertEqual(self.drain(client, 0.5), [])

            client.send({"COMMAND": "LISTEN", "DATA": "/phone/fader"})
            self.next_value(client, phone, "/phone/fader", 0.5)

            # Switched off: the socket is closed, the port listens no more,
            # and the state shows no endpoint.
            done = self.ctl("set_oscquery_enabled", '{"on":false}')
            self.assertEqual(done.status, 0, done.stderr)
            self.assertIn("plane: OSCQuery off", hub.wait_stderr("plane: OSCQuery off").group(0))
            with self.assertRaises(ConnectionError):
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    opcode, _ = client.recv_frame(max(0.01, deadline - time.monotonic()))
                    if opcode == 0x8:
                        raise ConnectionError("closed")
        with self.assertRaises(OSError):
            self.get("/")
        state = json.loads(self.ctl("get_state").stdout)
        self.assertEqual(state["oscquery"], {"enabled": False})

    def test_a_frame_whose_length_wraps_ends_its_connection_and_the_hub_serves_on(self):
        """One byte of a fragmented text, then a continuation declaring 2^64 - 1
        bytes: on the console's socket and on OSCQuery's, which listens on every
        interface, the connection is closed as too big and the hub answers on."""
        hub = self.start()
        frames = bytes([0x01, 0x81, 0, 0, 0, 0, 0x61]) + bytes([0x80, 0xFF]) + b"\xff" * 8 + b"\x01\x02\x03"
        for port, path in ((self.console_port, "/ws"), (self.port, "/")):
            with e2e.ConsoleSocket(port, path) as client:
                self.assertEqual(client.status, 101, path)
                client.sock.sendall(frames)
                # The console's page socket may greet with the state first.
                opcode, payload = client.recv_frame(10)
                while opcode == 0x1:
                    opcode, payload = client.recv_frame(10)
                self.assertEqual((opcode, payload), (0x8, b"\x03\xf1"), path)  # 1009, too big
            state = self.ctl("get_state")
            self.assertEqual(state.status, 0, state.stderr)
            self.assertIn("oscquery", json.loads(state.stdout))
            self.assertTrue(hub.alive(), path)

    def next_value(self, client: e2e.ConsoleSocket, phone: e2e.OscPeer, address: str, value) -> e2e.Message:
        """Sends `value` until a binary OSC message comes on the WebSocket; that message."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            phone.send(self.osc_port, address, value)
            try:
                opcode, payload = client.recv_frame(0.2)
            except TimeoutError:
                continue
            if opcode == 0x2:
                return e2e.decode(payload)
        self.fail(f"no value of {address} came")

    def drain(self, client: e2e.ConsoleSocket, seconds: float = 0.05) -> list[e2e.Message]:
        """Every binary message that comes within `seconds`."""
        got = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                opcode, payload = client.recv_frame(left)
            except TimeoutError:
                break
            if opcode == 0x2:
                got.append(e2e.decode(payload))
        return got

    def test_without_a_dns_sd_daemon_nothing_is_advertised_and_the_server_runs(self):
        with tempfile.TemporaryDirectory(prefix="zelmor-nobus-") as empty:
            hub = self.start(real_io="on", env={"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={empty}/bus"})
            for service, port in (("_oscjson._tcp", self.port), ("_osc._udp", self.osc_port)):
                hub.wait_stderr(f"dns-sd: {service} on port {port} not advertised: no DNS-SD daemon runs (")
            status, _, _ = self.get("/?HOST_INFO")
            self.assertEqual(status, 200)
            self.assertNotIn("WARN  zelmor::oscquery", hub.stderr)

    def test_a_dns_sd_daemon_on_loopback_sees_both_services(self):
        with Avahi(self) as avahi:
            hub = self.start(real_io="on", env=avahi.env())
            hub.wait_stderr(f"as _oscjson._tcp on port {self.port}")
            hub.wait_stderr(f"as _osc._udp on port {self.osc_port}")
            seen = avahi.browse_until(lambda found: {"_oscjson._tcp", "_osc._udp"} <= set(found))
            self.assertEqual(seen["_oscjson._tcp"], (f"Ovanti Zelmor ({machine_host()})", self.port))
            self.assertEqual(seen["_osc._udp"], (f"Ovanti Zelmor ({machine_host()})", self.osc_port))

            # Switched off, both are withdrawn.
            done = self.ctl("set_oscquery_enabled", '{"on":false}')
            self.assertEqual(done.status, 0, done.stderr)
            avahi.browse_until(lambda found: not ({"_oscjson._tcp", "_osc._udp"} & set(found)))

def machine_host() -> str:
    """This machine's name as the hub advertises it: with ".local"."""
    name = socket.gethostname().strip()
    return name if name.endswith(".local") else name + ".local"


class Avahi:
    """A D-Bus bus and an avahi-daemon of the test's own, on loopback only.

    The daemon runs in a mount namespace of its own with a throwaway runtime
    folder over /run/avahi-daemon, so nothing of the machine's is touched.
    """

    def __init__(self, test: unittest.TestCase) -> None:
        self.test = test
        self.processes: list[subprocess.Popen] = []
        self._dir = tempfile.TemporaryDirectory(prefix="zelmor-avahi-")
        self.root = Path(self._dir.name)

    def env(self) -> dict[str, str]:
        return {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.root / 'bus'}", "AVAHI_COMPAT_NOWARN": "1"}

    def _skip(self, why: str) -> None:
        self.close()
        self.test.skipTest(f"no DNS-SD daemon: {why}")

    def __enter__(self) -> "Avahi":
        daemon, bus, unshare = shutil.which("avahi-daemon") or "/usr/sbin/avahi-daemon", shutil.which("dbus-daemon"), shutil.which("unshare")
        if not os.access(daemon, os.X_OK) or not shutil.which("avahi-browse") or not bus or not unshare:
            self._skip("avahi-daemon, avahi-browse, dbus-daemon or unshare is missing (scripts/setup installs them)")
        (self.root / "bus.conf").write_text(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            f"<busconfig><listen>unix:path={self.root / 'bus'}</listen><auth>EXTERNAL</auth>\n"
            "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n"
        )
        (self.root / "avahi-daemon.conf").write_text(
            "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
            "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n"
        )
        (self.root / "run").mkdir()
        self.bus_log = open(self.root / "bus.log", "wb")
        self.processes.append(
            subprocess.Popen([bus, "--config-file", str(self.root / "bus.conf"), "--nofork", "--nopidfile"],
                             stdout=self.bus_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        )
        if not self._wait(lambda: (self.root / "bus").exists(), 5):
            self._skip("the private D-Bus bus did not start: " + (self.root / "bus.log").read_text())
        script = (
            "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
            f"mount --bind {self.root / 'run'} /run/avahi-daemon && "
            f"exec {daemon} -f {self.root / 'avahi-daemon.conf'} --no-chroot --no-drop-root --no-rlimits"
        )
        self.daemon_log = open(self.root / "avahi.log", "wb")
        self.processes.append(
            subprocess.Popen([unshare, "--mount", "--propagation", "private", "--", "sh", "-c", script],
                             env={**os.environ, **self.env()}, stdout=self.daemon_log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        )
        log = self.root / "avahi.log"
        if not self._wait(lambda: "Server startup complete" in log.read_text(errors="replace")
                          or self.processes[-1].poll() is not None, 10) \
                or "Server startup complete" not in log.read_text(errors="replace"):
            self._skip("avahi-daemon did not start: " + log.read_text(errors="replace").strip())
        return self

    @staticmethod
    def _wait(ready, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if ready():
                return True
            time.sleep(0.05)
        return False

    def browse(self) -> dict[str, tuple[str, int]]:
        """The resolved services the daemon knows: type → (instance name, port)."""
        done = subprocess.run(["avahi-browse", "--all", "--terminate", "--parsable", "--resolve", "--no-db-lookup"],
                              env={**os.environ, **self.env()}, capture_output=True, text=True, timeout=20)
        found = {}
        for line in done.stdout.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 9:
                found[fields[4]] = (unescape(fields[3]), int(fields[8]))
        return found

    def browse_until(self, wanted) -> dict[str, tuple[str, int]]:
        deadline = time.monotonic() + 20
        found = {}
        while time.monotonic() < deadline:
            found = self.browse()
            if wanted(found):
                return found
            time.sleep(0.2)
        self.test.fail(f"avahi-browse saw {found}\n--- avahi-daemon\n{(self.root / 'avahi.log').read_text()}")

    def close(self) -> None:
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()
        for log in ("bus_log", "daemon_log"):
            if hasattr(self, log):
                getattr(self, log).close()
        self._dir.cleanup()

    def __exit__(self, *exc) -> None:
        self.close()


def unescape(name: str) -> str:
    """avahi-browse's parsable names: "\\032" is the byte 32, "\\." a dot."""
    return re.sub(r"\\(\d{3}|.)", lambda m: chr(int(m.group(1))) if len(m.group(1)) == 3 else m.group(1), name)


if __name__ == "__main__":
    e2e.main()
