"""A destination filter's preview on a running hub: it answers from the
addresses the hub has seen come in, asked by an agent over MCP with no
console page open."""

import http.client
import json
import time
import unittest

import zelmor_e2e as e2e


def call(port: int, body: dict, session: str | None = None) -> tuple[dict, str | None]:
    """One MCP request: its answer and the session it names."""
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    if session:
        headers["Mcp-Session-Id"] = session
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("POST", "/mcp", json.dumps(body), headers)
        answer = connection.getresponse()
        return json.loads(answer.read()), answer.getheader("mcp-session-id")
    finally:
        connection.close()


class PreviewTest(unittest.TestCase):
    def test_an_agent_previews_what_came_in_with_no_page_open(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        mcp, osc, console = e2e.free_port("tcp"), e2e.free_port("udp"), e2e.free_port("tcp")
        home.write_config(f"[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n\n[api]\nmcp_port = {mcp}\n")
        hub = e2e.Running(["run"], home=home)
        self.addCleanup(hub.__exit__)
        hub.wait_stdout(f"  agents (MCP)       → http://127.0.0.1:{mcp}/mcp\n")
        with e2e.OscPeer() as peer:
            peer.send(osc, "/np/one", 0.5)
            peer.send(osc, "/np/two", 0.5)
        _, session = call(mcp, {"jsonrpc": "2.0", "id": 0, "method": "initialize",
                                "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                           "clientInfo": {"name": "e2e", "version": "1"}}})
        ask = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
               "params": {"name": "filter_preview", "arguments": {"filter": ["/np/"]}}}
        deadline, preview = time.monotonic() + 20, {}
        while time.monotonic() < deadline:
            preview = call(mcp, ask, session)[0]["result"]["structuredContent"]
            if preview["matched"] == 2:
                break
            time.sleep(0.2)
        self.assertEqual((preview["matched"], preview.get("sends", [])), (2, ["/np/one", "/np/two"]), preview)


if __name__ == "__main__":
    e2e.main()
