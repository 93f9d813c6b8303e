"""Undo, redo and the history through `ctl` against a running hub, and the
journal read back."""

import json
import unittest

import zelmor_e2e as e2e


OUTPUTS = (
    "# this machine's outputs, by hand\n"
    "format = 1\n"
    "\n"
    "# the desk\n"
    "[[dest]]\n"
    'name = "desk"\n'
    'host = "127.0.0.1"   # the desk\'s own address\n'
    "port = 7000\n"
)


class Page:
    """A console page on its WebSocket: one call at a time, its result returned."""

    def __init__(self, port: int) -> None:
        self.socket = e2e.ConsoleSocket(port)
        self.socket.recv_until(lambda m: m["t"] == "hello")
        self.next_id = 0

    def call(self, method: str, params: dict | None = None) -> dict:
        self.next_id += 1
        call = self.next_id
        self.socket.send({"t": "call", "id": call, "method": method, "params": params or {}})
        return self.socket.recv_until(lambda m: m["t"] == "result" and m["id"] == call)

    def ok(self, method: str, params: dict | None = None):
        answer = self.call(method, params)
        if "error" in answer:
            raise AssertionError(f"{method} refused: {answer['error']}")
        return answer.get("ok")


class HistoryTest(unittest.TestCase):
    def test_undo_redo_history_and_journal_through_ctl(self):
        with e2e.Home() as home:
            config, _osc_port, port = home.write_ports_config()
            with e2e.Running(["run"], home=home) as hub:
                hub.wait_stdout(f"  zelmor hub console → http://127.0.0.1:{port}\n")

                def ctl(*args):
                    done = e2e.run(["ctl", *args, "--console", f"127.0.0.1:{port}"], home=home)
                    self.assertEqual(done.status, 0, done.stderr)
                    return json.loads(done.stdout) if done.stdout.strip() else None

                def delay():
                    return ctl("get_state")["signal_delay_ms"]

                ctl("set_signal_delay", '{"ms":30}')
                ctl("set_signal_delay", '{"ms":60}')
                self.assertEqual(delay(), 60)
                labels = [e["label"] for e in ctl("history")["entries"]]
                self.assertEqual(len(labels), 2, labels)

                ctl("undo")
                self.assertEqual(delay(), 30)
                ctl("undo")
                self.assertEqual(delay(), 0)
                ctl("redo")
                self.assertEqual(delay(), 30)

                # Nothing further back: the refusal is the hub's own sentence.
                ctl("undo")
                refused = e2e.run(["ctl", "undo", "--console", f"127.0.0.1:{port}"], home=home)
                self.assertEqual(refused.status, 1)
                self.assertTrue(refused.stderr.startswith("Error: undo: "), refused.stderr)

                journal = ctl("journal")["entries"]
                # Each request is its envelope: an object whose one member is the operation.
                methods = [next(iter(e["request"])) for e in journal]
                self.assertEqual(methods[:2], ["set_signal_delay", "set_signal_delay"])
                self.assertIn("undo", methods)
                self.assertTrue(all(e["author"] == "ctl" for e in journal), journal)

    def test_undo_of_an_added_destination_puts_the_outputs_file_back(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _config, _osc_port, console = home.write_ports_config()
        outputs = home.config_dir / "outputs" / "default.toml"
        outputs.parent.mkdir(parents=True, exist_ok=True)
        outputs.write_text(OUTPUTS)
        hub = e2e.ConsoleHub.start(self, home, console)

        hub.ctl("add_destination", {"name": "lights", "target": {"host": "127.0.0.1", "port": 7700}})
        added = e2e.wait_text(outputs, lambda t: 'name = "lights"' in t)
        self.assertIn('name = "lights"', added, hub.stderr)

        undone = hub.ctl("undo")
        self.assertEqual(undone.get("skipped", []), [])
        self.assertNotIn("lights", [d["name"] for d in hub.ctl("get_state")["destinations"]])
        self.assertEqual(e2e.wait_text(outputs, lambda t: t == OUTPUTS), OUTPUTS)

        hub.ctl("redo")
        self.assertEqual(e2e.wait_text(outputs, lambda t: t == added), added)

    def test_a_refused_edit_leaves_no_entry_and_nothing_to_undo(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _config, _osc_port, console = home.write_ports_config()
        hub = e2e.ConsoleHub.start(self, home, console)
        before = hub.ctl("get_state")

        # Refused inside the channel checks, after the history took its
        # capture (adding an audio or video channel first pins what main holds).
        for params, said in (({"name": "cam", "kind": "video"}, "a video channel needs a source"),
                             ({"name": "au", "kind": "audio"}, "an audio channel needs a source")):
            with self.subTest(params["kind"]):
                self.assertIn(said, hub.refusal("add_input", params))
                history = hub.ctl("history")
                self.assertEqual((history["at"], history.get("entries", [])), (0, []), hub.stderr)
                state = hub.ctl("get_state")
                # What the window's Undo reads: nothing to offer.
                self.assertEqual(state["history"], {"at": 0})
                for key in ("rev", "inputs", "mixes"):
                    self.assertEqual(state[key], before[key], key)
                self.assertIn("nothing to undo", hub.refusal("undo"))
        self.assertEqual(hub.ctl("journal").get("entries", []), [])

        # The next accepted edit is the first entry, and undoing it leaves
        # main as it was.
        hub.ctl("set_signal_delay", {"ms": 30})
        self.assertEqual([(e["id"], e["label"]) for e in hub.ctl("history")["entries"]],
                         [(1, "signal delay 30 ms")])
        hub.ctl("undo")
        self.assertEqual(hub.ctl("get_state")["mixes"], before["mixes"])

    def test_a_thousand_and_one_edits_in_a_line_undo_back_to_the_start(self):
        home = e2e.Home()
        self.addCleanup(home.cleanup)
        _config, _osc_port, console = home.write_ports_config()
        e2e.ConsoleHub.start(self, home, console)
        page = Page(console)
        self.addCleanup(page.socket.close)

        # One more edit than the history's bound, none undone: no branch to trim.
        for ms in range(1, 1002):
            page.ok("set_signal_delay", {"ms": ms})
        entries = page.ok("history")["entries"]
        self.assertEqual(len(entries), 1001)
        self.assertEqual((entries[0]["id"], entries[0]["parent"], entries[0]["label"]),
                         (1, 0, "signal delay 1 ms"))

        page.ok("goto_history", {"id": 1})
        self.assertEqual(page.ok("get_state")["signal_delay_ms"], 1)
        page.ok("goto_history", {"id": 1001})
        undone = 0
        while "error" not in page.call("undo"):
            undone += 1
        self.assertEqual(undone, 1001)
        self.assertEqual(page.ok("get_state")["signal_delay_ms"], 0)
        self.assertIn("nothing to undo", page.call("undo")["error"]["message"])


if __name__ == "__main__":
    e2e.main()
