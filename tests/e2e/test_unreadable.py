"""No message stops the hub: texts nested far deeper than any message, and
texts that are no message at all, sent to the console's WebSocket (from a
page that may edit and from one that may only watch) and to MCP, are each
answered with an error in the hub's words, and the hub answers after."""

import json
import unittest

import zelmor_e2e as e2e

from test_mcp import http

DEPTH = "nested deeper than 256 levels"


def nested(depth: int) -> str:
    return '{"a":' * depth + "1" + "}" * depth


class UnreadableTest(unittest.TestCase):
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

    def assert_answering(self):
        done = e2e.run(["ctl", "get_state", "--console", f"127.0.0.1:{self.console}"], home=self.home)
        self.assertEqual(done.status, 0, done.stderr + self.hub.stderr[-3000:])
        self.assertIsNone(self.hub.process.poll(), self.hub.stderr[-3000:])

    def test_a_deep_call_is_answered_on_every_page_and_the_hub_goes_on(self):
        deep = '{"t":"call","method":"get_state","id":1,"params":' + nested(100_000) + "}"
        for origin in (None, "http://localhost:3000"):
            with self.subTest(origin=origin), e2e.ConsoleSocket(self.console, origin=origin) as page:
                page.recv_until(lambda m: m["t"] == "state")
                page.send(deep)
                answer = page.recv_until(lambda m: m["t"] == "result", timeout=60)
                self.assertEqual(answer, {"t": "result", "id": None,
                                          "error": {"kind": "invalid_params", "message": DEPTH}})
                # The connection stays open: a call after it is answered.
                page.send({"t": "call", "id": 2, "method": "changes_since", "params": {"cursor": 0}})
                self.assertEqual(page.recv_until(lambda m: m["t"] == "result")["id"], 2)
            self.assert_answering()
        # Deep enough to be refused, shallow enough to be read: the call is
        # read whole and its parameters refused by the operation.
        with e2e.ConsoleSocket(self.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            page.send('{"t":"call","method":"set_signal_delay","id":3,"params":{"ms":' + nested(200) + "}}")
            answer = page.recv_until(lambda m: m["t"] == "result")
            self.assertEqual((answer["id"], answer["error"]["kind"]), (3, "invalid_params"), answer)

    def test_texts_that_are_no_message_are_each_answered(self):
        texts = {
            "hello": "not JSON: parse error at line 1, column 1: syntax error while parsing value - invalid "
                     "literal; last read: 'h'",
            "\0\0\0": "not JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected "
                        "end of input; expected '[', '{', or a literal",
            "1e999999": "not JSON: number overflow parsing '1e999999'",
            "[" * (1 << 20): DEPTH,
        }
        with e2e.ConsoleSocket(self.console) as page:
            page.recv_until(lambda m: m["t"] == "state")
            for text, message in texts.items():
                with self.subTest(text=text[:10]):
                    page.send(text)
                    answer = page.recv_until(lambda m: m["t"] == "result", timeout=60)
                    self.assertEqual(answer, {"t": "result", "id": None,
                                              "error": {"kind": "invalid_params", "message": message}})
        self.assert_answering()

    def test_a_deep_tool_call_over_mcp_is_a_parse_error_and_the_hub_goes_on(self):
        body = ('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_state","arguments":'
                + nested(200_000) + "}}").encode()
        status, _, text = http(self.mcp_port, "POST", body)
        self.assertEqual(status, 400, text)
        self.assertEqual(json.loads(text)["error"], {"code": -32700, "message": "Parse error: " + DEPTH})
        status, _, text = http(self.mcp_port, "POST", b"hello")
        self.assertEqual(json.loads(text)["error"]["code"], -32700, text)
        # The same tool called as agents do is answered.
        status, _, text = http(self.mcp_port, "POST", {
            "jsonrpc": "2.0", "id": 2, "method": "tools/call",
            "params": {"name": "get_state", "arguments": {},
                       "_meta": {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
                                 "io.modelcontextprotocol/clientCapabilities": {}}}})
        self.assertEqual(status, 200, text)
        self.assertNotIn("error", json.loads(text))
        self.assert_answering()


if __name__ == "__main__":
    e2e.main()
