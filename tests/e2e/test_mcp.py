"""MCP for agents: an outside client (the MCP SDK) drives a running hub; the
rules it does not exercise by hand-written requests; foreign pages and hosts
refused; the endpoint released with a stream open; a busy port retried."""

import json
import re
import shutil
import socket
import subprocess
import time
import unittest
from pathlib import Path

import zelmor_e2e as e2e

BROWSER = Path(__file__).resolve().parent / "browser"
META = {
    "io.modelcontextprotocol/protocolVersion": "2026-07-28",
    "io.modelcontextprotocol/clientCapabilities": {},
}


def http(port, method, body=None, headers=None, host=None):
    """One request on its own connection: (status, headers, body text)."""
    data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    head = f"{method} /mcp HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\nContent-Length: {len(data)}\r\n"
    head += "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
    for name, value in (headers or {}).items():
        head += f"{name}: {value}\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(head.encode() + b"\r\n" + data)
        raw = b""
        while chunk := s.recv(65536):
            raw += chunk
    top, _, rest = raw.partition(b"\r\n\r\n")
    lines = top.decode().split("\r\n")
    fields = {k.lower(): v for k, v in (line.split(": ", 1) for line in lines[1:])}
    return int(lines[0].split()[1]), fields, rest.decode()


def rpc(port, method, params=None, session=None, ident=1):
    headers = {"Mcp-Session-Id": session} if session else {}
    status, _, text = http(port, "POST", {"jsonrpc": "2.0", "id": ident, "method": method, "params": params or {}},
                           headers)
    assert status == 200, (status, text)
    return json.loads(text)


def open_session(port):
    status, fields, _ = http(port, "POST", {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                           "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                                      "clientInfo": {"name": "e2e", "version": "1"}}})
    assert status == 200
    return fields["mcp-session-id"]


def open_stream(port, session):
    """A session's event stream, left open: the socket after its head."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(f"GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nMcp-Session-Id: {session}\r\n"
              "Accept: text/event-stream\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += s.recv(4096)
    assert b"text/event-stream" in head, head
    return s


def wait_closed(s, timeout=30):
    s.settimeout(timeout)
    while s.recv(4096):
        pass


class McpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = e2e.Home()
        cls.mcp_port = e2e.free_port("tcp")
        osc, cls.console = e2e.free_port("udp"), e2e.free_port("tcp")
        cls.home.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {cls.console}\n\n"
                              f"[api]\nmcp_port = {cls.mcp_port}\n")
        cls.hub = e2e.Running(["run"], home=cls.home)
        cls.hub.wait_stdout(f"  agents (MCP)       → http://127.0.0.1:{cls.mcp_port}/mcp\n")

    @classmethod
    def tearDownClass(cls):
        cls.hub.__exit__()
        cls.home.cleanup()

    def ctl(self, *args):
        return e2e.run(["ctl", *args, "--console", f"127.0.0.1:{self.console}"], home=self.home)

    def test_an_outside_client_drives_the_hub(self):
        node = shutil.which("node")
        if not node or not (BROWSER / "node_modules" / "@modelcontextprotocol" / "sdk").is_dir():
            self.fail("the MCP client test needs node and @modelcontextprotocol/sdk: run scripts/setup")
        done = subprocess.run([node, str(BROWSER / "mcp_client.mjs"), f"http://127.0.0.1:{self.mcp_port}/mcp"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = json.loads(done.stdout)
        self.assertEqual(seen["version"], "2025-11-25")
        self.assertEqual(len(seen["instructions"]), 628)
        self.assertEqual(len(seen["names"]), 158)
        self.assertEqual(seen["names"], sorted(seen["names"]))
        self.assertNotIn("show_window", seen["names"])
        self.assertEqual(seen["schema_errors"], [])
        self.assertEqual(sorted(seen["without_output"]),
                         ["delete_take", "layer_delete", "rename_take", "resolve_destinations", "screenshot"])
        self.assertEqual(seen["state"]["isError"], False)
        self.assertIn("signal_delay_ms", seen["state"]["keys"])
        self.assertTrue(seen["state"]["text_matches"])
        self.assertTrue(seen["state"]["compact"])
        self.assertEqual(seen["edit"]["isError"], False)
        self.assertIn({"path": "device_delay_ms", "value": 37}, seen["edit"]["changes"])
        self.assertEqual(seen["bad"], {"isError": True, "text": 'failed to deserialize parameters: ms: invalid type: '
                                                                'string "x", expected a whole number from 0 to 4294967295'})
        self.assertEqual(seen["status"], {"on": True, "endpoint": f"http://127.0.0.1:{self.mcp_port}/mcp",
                                          "error": None})
        # The edit reached the plane as the agent's: the journal says so.
        journal = self.ctl("journal", "{}")
        self.assertEqual(journal.status, 0, journal.stderr)
        self.assertIn('"mcp"', journal.stdout)

    def test_the_rules_the_sdk_leaves_out(self):
        port = self.mcp_port
        discover = rpc(port, "server/discover", {"_meta": META})["result"]
        self.assertEqual(discover["supportedVersions"],
                         ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"])
        self.assertEqual(discover["resultType"], "complete")
        bare = rpc(port, "tools/list")["error"]
        self.assertEqual(bare["code"], -32602)
        self.assertTrue(bare["message"].startswith("request _meta is missing or has malformed required fields: "))
        old = rpc(port, "tools/list", {"_meta": {**META, "io.modelcontextprotocol/protocolVersion": "2024-01-01"}})
        self.assertEqual(old["error"]["code"], -32022)
        self.assertEqual(rpc(port, "ping", {"_meta": META})["error"], {"code": -32601, "message": "ping"})
        listed = rpc(port, "tools/list", {"_meta": META})["result"]
        self.assertEqual((listed["ttlMs"], listed["cacheScope"], len(listed["tools"])), (0, "private", 158))
        # Standard JSON Schema alone, and the tools this build does not carry out marked.
        self.assertNotIn('"format"', json.dumps([t["inputSchema"] for t in listed["tools"]]))
        tools = {t["name"]: t for t in listed["tools"]}
        self.assertEqual(tools["set_signal_delay"]["inputSchema"]["properties"]["ms"]["maximum"], 4294967295)
        self.assertEqual([name for name, t in tools.items() if t["description"].startswith("(not in this build yet)")], [])
        self.assertEqual(tools["discord_link"]["inputSchema"]["properties"]["code"]["description"],
                         "The code `/zelmor link` showed, as shown (`B3WN-6HDA-5JCV`) or without its dashes.")
        # The forms of an input spec are told apart by their shapes, untitled.
        for name in ("add_mix", "set_mix_inputs"):
            forms = tools[name]["inputSchema"]["$defs"]["VideoInputSpec"]["anyOf"]
            self.assertEqual([f["type"] for f in forms], ["string", "object"])
            self.assertEqual([f for f in forms if "title" in f], [], name)
        # No text an agent reads sends it to a document or a section it does not have.
        texts = json.dumps(listed["tools"], ensure_ascii=False)
        self.assertEqual(sorted(set(re.findall(r"[\w./-]+\.md\b|§[\d.]*", texts))), [])

        session = open_session(port)
        self.assertEqual(rpc(port, "ping", session=session)["result"], {})
        for method in ("prompts/list", "resources/read", "subscriptions/listen", "no/such"):
            self.assertEqual(rpc(port, method, session=session)["error"], {"code": -32601, "message": method})
        self.assertEqual(rpc(port, "tools/call", {"name": "show_window"}, session)["error"],
                         {"code": -32602, "message": "tool not found"})

        # A listen under the per-request rules: acknowledged on its event
        # stream, completed once cancelled.
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        body = json.dumps({"jsonrpc": "2.0", "id": 9, "method": "subscriptions/listen",
                           "params": {"toolsListChanged": True, "resourcesListChanged": True, "_meta": META}})
        s.sendall((f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nMcp-Session-Id: {session}\r\n"
                   f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode())
        got = b""
        while b"acknowledged" not in got:
            got += s.recv(4096)
        self.assertIn(b'"io.modelcontextprotocol/subscriptionId":9', got)
        self.assertIn(b'"filter":{"toolsListChanged":true}', got)
        status, _, _ = http(port, "POST", {"jsonrpc": "2.0", "method": "notifications/cancelled",
                                           "params": {"requestId": 9}}, {"Mcp-Session-Id": session})
        self.assertEqual(status, 202)
        s.settimeout(30)
        while chunk := s.recv(4096):
            got += chunk
        s.close()
        self.assertIn(b'"resultType":"complete"', got)

    def test_arguments_are_read_as_the_records_read_them(self):
        port = self.mcp_port
        session = open_session(port)

        def call(name, arguments):
            # Written by hand: a key given twice must reach the hub as sent.
            body = ('{"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"%s","arguments":%s}}'
                    % (name, arguments)).encode()
            status, _, text = http(port, "POST", body, {"Mcp-Session-Id": session})
            self.assertEqual(status, 200, text)
            result = json.loads(text)["result"]
            return result["isError"], result["content"][0]["text"] if result.get("content") else ""

        def signal_delay():
            return json.loads(self.ctl("get_state").stdout)["signal_delay_ms"]

        # A name the tool does not take is skipped: a later client's extra.
        self.assertEqual(call("set_signal_delay", '{"ms":40,"note":"x"}')[0], False)
        self.assertEqual(signal_delay(), 40)
        # The record's array form, one value per parameter in its order.
        self.assertEqual(call("set_signal_delay", "[77]")[0], False)
        self.assertEqual(signal_delay(), 77)
        journaled = len(json.loads(self.ctl("journal", "{}").stdout).get("entries", []))
        refused = [
            ("set_signal_delay", '{"ms":10,"ms":20}', "duplicate field `ms`"),
            ("set_output_mixes", '{"output":"o","mixes":[{"mix":"replays","mix":"main"}]}',
             "mixes[0]: duplicate field `mix`"),
            ("set_buffer_frames", '{"Frames":64}', "missing field `frames`"),
            ("layer_open", '["vibe"]', "invalid length 1, expected struct ZelmorApiLayerOpenParams with 2 elements"),
            ("layer_open", '["vibe","default",null]', "invalid length 3, expected fewer elements in array"),
            # Neither an object nor an array: the reader's words, naming the record.
            ("layer_open", '"vibe"', 'invalid type: string "vibe", expected struct ZelmorApiLayerOpenParams'),
            ("set_buffer_frames", "5", "invalid type: integer `5`, expected struct ZelmorApiSetBufferFramesParams"),
            ("get_state", "5", "invalid type: integer `5`, expected struct ZelmorApiGetStateParams"),
        ]
        for name, arguments, why in refused:
            self.assertEqual(call(name, arguments), (True, "failed to deserialize parameters: " + why), arguments)
        # Nothing refused was done, nor journaled.
        self.assertEqual(signal_delay(), 77)
        self.assertEqual(len(json.loads(self.ctl("journal", "{}").stdout).get("entries", [])), journaled)

    def test_a_schema_requires_only_what_reading_needs(self):
        tools = {t["name"]: t for t in rpc(self.mcp_port, "tools/list", {"_meta": META})["result"]["tools"]}

        # Nowhere is a member required that the hub reads without: one with
        # a default, or one that may be null, though the hub may always write it.
        def may_be_absent(s):
            kind = s.get("type")
            return "default" in s or (isinstance(kind, list) and "null" in kind) or \
                {"type": "null"} in s.get("anyOf", [])

        def walk(value, where, found):
            if isinstance(value, dict):
                properties = value.get("properties", {})
                found += [(where, key) for key in value.get("required", []) if may_be_absent(properties.get(key, {}))]
                for inner in value.values():
                    walk(inner, where, found)
            elif isinstance(value, list):
                for inner in value:
                    walk(inner, where, found)

        found = []
        for name, tool in tools.items():
            for side in ("inputSchema", "outputSchema"):
                walk(tool.get(side), f"{name}.{side}", found)
        self.assertEqual(found, [])
        state = tools["get_state"]["outputSchema"]
        self.assertEqual(state["required"], ["rev", "inputs", "mixes", "destinations", "device_delay_ms", "alignment_ms"])
        for record, required in (("MonitorOutput", ["device", "status"]), ("Recording", ["on"]), ("Folder", []),
                                 ("Target", ["host"]), ("Channel", ["name", "id", "key", "source", "offset_ms"])):
            self.assertEqual(state["$defs"][record].get("required", []), required, record)

    def test_a_layer_edit_is_described_and_refused_in_its_own_words(self):
        edit = [t for t in rpc(self.mcp_port, "tools/list", {"_meta": META})["result"]["tools"]
                if t["name"] == "layer_edit"][0]["inputSchema"]["$defs"]["LayerEdit"]
        self.assertEqual(edit["description"], (
            "One edit of a layer's document (`layer_edit`). Every variant today is\nthe vibe's; a layer that doesn't "
            "own a variant refuses it. On the\nrunning vibe it\nis the live edit the matching method makes "
            "(`add_shader`,\n`set_shader_param`, …); on another open vibe it changes only that\nvibe's document, as it "
            "would run on this machine. There is a variant\nfor every path the vibe owns (`layers::owner`; a test "
            "holds it), so an\nagent can build a whole vibe that isn't playing: its looks, each on a\nvideo mix by "
            "name. The sound and the pictures' routing are not a\nvibe's: mixes (a video mix's inputs included), "
            "destinations, mutes,\nplugins and which mix a video output shows are edited with their own\nmethods "
            "(`set_mix_gain`, `set_mix_inputs`, `update_destination`,\n`set_video_output`, `plugin_load`, …), which "
            "write the routing\nwhichever vibe plays."))
        # A variant given as something else than its object is refused as its
        # bare name is, by the form it needs.
        session = open_session(self.mcp_port)
        for given, found in (('"tempo"', "unit variant"), ('{"tempo":5}', "integer `5`"),
                             ('{"tempo":null}', "unit value"), ('{"add_shader":"look.glsl"}', 'string "look.glsl"')):
            answer = rpc(self.mcp_port, "tools/call", {"name": "layer_edit", "arguments": {
                "layer": "vibe", "name": "default", "edit": json.loads(given)}}, session)["result"]
            self.assertEqual((answer["isError"], answer["content"][0]["text"]),
                             (True, f"failed to deserialize parameters: edit: invalid type: {found}, expected struct variant"),
                             given)
        # The user's words at ctl are the same.
        done = self.ctl("layer_edit", '{"layer":"vibe","name":"default","edit":{"tempo":5}}')
        self.assertIn("invalid parameters for layer_edit: edit: invalid type: integer `5`, expected struct variant",
                      done.stderr)

    def test_foreign_pages_and_hosts_are_refused(self):
        port = self.mcp_port
        ping = {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}}
        self.assertEqual(http(port, "POST", ping, {"Origin": "https://evil.example"})[0], 403)
        self.assertEqual(http(port, "POST", ping, host=f"evil.example:{port}")[0], 403)
        # A page served on this machine is a browser's page all the same.
        self.assertEqual(http(port, "POST", ping, {"Origin": f"http://localhost:{port}"})[0], 403)
        self.assertEqual(http(port, "POST", ping)[0], 200)

    def test_a_body_that_never_comes_whole_is_answered_408(self):
        port = self.mcp_port
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {}}).encode()
        for dribbled in (False, True):
            with self.subTest(dribbled=dribbled), socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                          f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:5])
                # Dribbled: a byte every 0.3 s, which keeps every single read
                # short of its wait, up to one byte short of the whole body.
                sent, answer = 5, b""
                s.settimeout(0.3 if dribbled else 30)
                give_up = time.monotonic() + 60
                while time.monotonic() < give_up:
                    try:
                        chunk = s.recv(4096)
                    except socket.timeout:
                        if sent < len(body) - 1:
                            s.sendall(body[sent:sent + 1])
                            sent += 1
                        continue
                    if not chunk:
                        break
                    answer += chunk
                self.assertTrue(answer.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), answer)
                self.assertTrue(answer.endswith(b"\r\n\r\nthe body did not come whole within 2 s\n"), answer)
                self.assertLess(sent, len(body))
        self.assertEqual(http(port, "POST", {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})[0], 200)

    def test_switching_off_releases_an_open_stream(self):
        # It turns the endpoint off and on again; the endpoint is on for the
        # tests after it even when this one fails.
        self.addCleanup(self.ctl, "set_mcp_enabled", '{"on":true}')
        session = open_session(self.mcp_port)
        s = open_stream(self.mcp_port, session)
        started = time.monotonic()
        off = self.ctl("set_mcp_enabled", '{"on":false}')
        self.assertEqual(off.status, 0, off.stderr)
        wait_closed(s, 60)
        s.close()
        # An open stream would otherwise hold until the client left.
        self.assertLess(time.monotonic() - started, 50)
        self.hub.wait_stderr("plane: MCP off")
        status = json.loads(self.ctl("mcp_status").stdout)
        self.assertEqual(status, {"on": False, "endpoint": None, "error": None})
        on = self.ctl("set_mcp_enabled", '{"on":true}')
        self.assertEqual(on.status, 0, on.stderr)
        self.assertEqual(json.loads(self.ctl("mcp_status").stdout)["on"], True)


class BusyPortTest(unittest.TestCase):
    def start(self, home, mcp_port):
        osc, console = e2e.free_port("udp"), e2e.free_port("tcp")
        home.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n\n[api]\nmcp_port = {mcp_port}\n")
        return e2e.Running(["run"], home=home), console

    def test_a_held_port_is_shown_in_the_banner_and_taken_once_it_is_free(self):
        with e2e.Home() as home:
            holder = socket.socket()
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            hub, console = self.start(home, port)
            with hub:
                hub.wait_stdout(f"  agents (MCP)       → cannot listen on :{port}: another app is using the port; trying again")
                done = e2e.run(["ctl", "mcp_status", "--console", f"127.0.0.1:{console}"], home=home)
                self.assertFalse(json.loads(done.stdout)["on"], done.stdout)
                # Once the other program lets go, the hub takes the port on its next try.
                holder.close()
                hub.wait_stderr(f"plane: MCP on at http://127.0.0.1:{port}/mcp", timeout=90)
                done = e2e.run(["ctl", "mcp_status", "--console", f"127.0.0.1:{console}"], home=home)
                self.assertTrue(json.loads(done.stdout)["on"], done.stdout)
                hub.stop()


if __name__ == "__main__":
    e2e.main()
