"""Shader packs listed, installed and removed through `ctl` against an offer
served on loopback, and a hub told no web service that never reaches out."""

import json
import os
import stat
import subprocess
import sys
import unittest
from pathlib import Path

import zelmor_e2e as e2e

FIXTURE = Path(__file__).resolve().parents[1] / "support" / "http_fixture.py"
GOOD = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n"


def sha256(path: Path) -> str:
    out = subprocess.run(["openssl", "dgst", "-sha256", "-r", str(path)], check=True, capture_output=True, text=True)
    return out.stdout.split()[0]


class Offer:
    """The fixture server with an offer under /zelmor/packs/."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.packs = root / "zelmor" / "packs"
        self.packs.mkdir(parents=True)
        self.log = root.parent / "requests.log"
        self.server = subprocess.Popen(
            [sys.executable, str(FIXTURE), "--root", str(root), "--log", str(self.log)],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline().split()[1])

    def close(self) -> None:
        self.server.terminate()
        self.server.wait(10)

    @property
    def service(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def publish(self, name: str, versions: list[tuple[str, str, dict[str, str]]]) -> None:
        published = []
        for number, minimum, files in versions:
            listed = []
            for path, text in files.items():
                stored = self.packs / name / number / path
                stored.parent.mkdir(parents=True, exist_ok=True)
                stored.write_text(text)
                listed.append({"path": path, "size": len(text.encode()), "sha256": sha256(stored)})
            published.append({"version": number, "zelmor": {"min": minimum}, "folder": number, "files": listed})
        (self.packs / name).mkdir(parents=True, exist_ok=True)
        (self.packs / name / "pack.json").write_text(json.dumps(
            {"format": 1, "name": name, "title": name.title(), "description": f"{name} looks", "versions": published}))

    def index(self, names: list[str]) -> None:
        (self.packs / "index.json").write_text(json.dumps({"format": 1, "packs": [
            {"name": n, "title": n.title(), "description": f"{n} looks", "pack": f"{n}/pack.json"} for n in names]}))

    def agents(self) -> set[str]:
        return {line.split("\t", 1)[1] for line in self.log.read_text().splitlines()} if self.log.exists() else set()


class ShaderPacksTest(unittest.TestCase):
    def setUp(self):
        self.home = e2e.Home()
        self.addCleanup(self.home.cleanup)
        self.offer = Offer(self.home.root / "served")
        self.addCleanup(self.offer.close)

    def start(self, service: str | None, layers: str = "", **kwargs) -> e2e.ConsoleHub:
        osc, console = e2e.free_port("udp"), e2e.free_port("tcp")
        text = f"{layers}[osc]\nlisten_port = {osc}\n\n[console]\nport = {console}\n"
        if service:
            text += f'\n[downloads]\nshader_packs = "{service}"\n'
        self.home.write_config(text)
        return e2e.ConsoleHub.start(self, self.home, console, **kwargs)

    def test_packs_list_install_read_only_and_remove(self):
        self.offer.publish("jam", [("1.0", "1.0", {"a.wgsl": "// a\n", "sub/b.wgsl": "// b\n"}),
                                   ("1.5", "2.0", {"a.wgsl": "// later\n"})])
        self.offer.publish("glow", [("0.9", "1.0", {"g.wgsl": "// g\n"})])
        self.offer.index(["jam", "glow"])
        hub = self.start(self.offer.service)

        listed = hub.ctl("list_shader_packs")
        self.assertEqual(listed, {"packs": [
            {"name": "jam", "title": "Jam", "description": "jam looks", "version": "1.0",
             "newer": {"version": "1.5", "zelmor": "2.0"}},
            {"name": "glow", "title": "Glow", "description": "glow looks", "version": "0.9"}]})

        folder = self.home.data / "ovanti-zelmor" / "shaders" / "packs" / "jam"
        installed = hub.ctl("install_shader_pack", {"pack": "jam"})
        self.assertEqual(installed["installed"], "1.0")
        self.assertEqual(installed["path"], str(folder))
        self.assertNotIn("update", installed)
        for file in ("a.wgsl", "sub/b.wgsl", ".pack.json"):
            self.assertEqual(os.stat(folder / file).st_mode & 0o222, 0, file)
        self.assertEqual((folder / "sub" / "b.wgsl").read_text(), "// b\n")
        record = folder / ".pack.json"
        self.assertFalse(record.read_bytes().endswith(b"\n"))
        self.assertTrue(record.read_text().startswith('{\n  "format": 1,\n  "name": "jam",\n'))

        def jq(program: str) -> str:
            return subprocess.run(["jq", "-r", program, str(record)], check=True, capture_output=True,
                                  text=True).stdout.strip()

        self.assertEqual(jq("keys_unsorted | join(\",\")"), "format,name,title,description,version,zelmor,from,files")
        self.assertEqual(jq(".from"), f"{self.offer.service}/zelmor/packs/jam/1.0/")
        self.assertEqual(jq("[.files[].path] | join(\",\")"), "a.wgsl,sub/b.wgsl")
        self.assertEqual(jq(".zelmor.min"), "1.0")
        self.assertEqual(self.offer.agents(), {"zelmor/1.2.2 shader-pack"})

        self.assertEqual(hub.refusal("install_shader_pack", {"pack": "Jam"}),
                         'Error: install_shader_pack: "Jam" is not a shader pack\'s name')
        self.assertEqual(hub.refusal("install_shader_pack", {"pack": "nope"}),
                         'Error: install_shader_pack: there is no shader pack "nope" (there is: jam, glow)')

        # The offer gone: the installed pack is still listed, with why.
        (self.offer.packs / "index.json").unlink()
        listed = hub.ctl("list_shader_packs")
        self.assertEqual(listed["error"], f"can't read {self.offer.service}/zelmor/packs/index.json: "
                                          "download failed: (22) The requested URL returned error: 404")
        self.assertEqual([(p["name"], p.get("installed")) for p in listed["packs"]], [("jam", "1.0")])

        removed = hub.ctl("remove_shader_pack", {"pack": "jam"})
        self.assertNotIn("installed", removed)
        self.assertFalse(folder.exists())
        self.assertEqual(hub.refusal("remove_shader_pack", {"pack": "jam"}),
                         "Error: remove_shader_pack: jam is not installed (installed: none)")
        self.assertEqual(list((folder.parent / ".download").iterdir()), [])

    def test_a_look_that_waits_for_a_packs_file_runs_once_the_pack_is_in(self):
        self.offer.publish("jam", [("1.0", "1.0", {"glow.wgsl": GOOD})])
        self.offer.index(["jam"])
        zelmor = self.home.music / "ovanti.audio" / "zelmor"
        routing = zelmor / "routing" / "live" / "routing.toml"
        routing.parent.mkdir(parents=True)
        routing.write_text('format = 1\n\n[[mix]]\nname = "wall"\nkind = "video"\ninputs = []\n')
        file = self.home.data / "ovanti-zelmor" / "shaders" / "packs" / "jam" / "glow.wgsl"
        vibe = zelmor / "vibes" / "slow" / "vibe.toml"
        vibe.parent.mkdir(parents=True)
        vibe.write_text(f'format = 3\n\n[[look]]\nmix = "wall"\nname = "glow"\nfile = "{file}"\n')
        hub = self.start(self.offer.service, layers='[layers]\nrouting = "live"\nvibe = "slow"\n\n')

        def glow() -> dict:
            return hub.ctl("list_shaders", {"mix": "wall"})["chains"][0]["shaders"][0]

        waiting = glow()
        self.assertFalse(waiting.get("running"), waiting)
        self.assertIn("No such file or directory", waiting["error"]["message"], waiting)
        hub.ctl("install_shader_pack", {"pack": "jam"})
        running = glow()
        self.assertTrue(running.get("running"), running)
        self.assertNotIn("error", running)

    def test_a_hub_told_no_service_reaches_nothing(self):
        self.offer.index([])
        hub = self.start(None)
        for method, params in (("list_shader_packs", None), ("install_shader_pack", {"pack": "jam"}),
                               ("remove_shader_pack", {"pack": "jam"})):
            self.assertEqual(hub.refusal(method, params), f"Error: {method}: shader packs are not set up on this hub")
        self.assertFalse(self.offer.log.exists())

    def test_a_hub_without_a_home_folder_has_no_packs(self):
        self.offer.index([])
        hub = self.start(self.offer.service, env={"HOME": None, "XDG_DATA_HOME": None})
        self.assertEqual(hub.refusal("list_shader_packs"),
                         "Error: list_shader_packs: shader packs are not set up on this hub")
        self.assertFalse(self.offer.log.exists())


if __name__ == "__main__":
    e2e.main()
