"""A mesh's admission file that does not read, edited by hand or not a file
at all: the hub says why and starts the mesh with nobody admitted, and the
file stays as it was through the upkeep and the switch turned off, until
the admission changes; an invitation whose session ended is refused in the
mesh's words."""

import time
import tomllib
import unittest

import zelmor_e2e as e2e

class AdmissionFileTest(e2e.HubsInNet, unittest.TestCase):
    def setUp(self):
        self.overlay_hubs(2)

    def test_a_file_that_does_not_read_is_kept_until_the_admission_changes(self):
        path = self.homes[1].config_dir / "zelmor.mesh.toml"
        for text, why in [
            ('[[session]]\nname = "jam"\ntoken = "' + "a" * 31 + '"\n',
             'session "jam": its token is not 32 hex digits'),
            ("port = 0\n", "port = 0: a port the system picked is never 0"),
            ('barred = ["xyz"]\n', '"xyz" is not a hub key (64 hex digits)'),
            (None, "Is a directory"),
        ]:
            with self.subTest(why=why):
                if text is None:
                    path.unlink()
                    path.mkdir()
                else:
                    path.write_text(text)
                hub = self.start(1)
                hub.wait_stderr(f"mesh default: {path} not read, nobody admitted or joined: {why}")
                peers = self.ctl(1, "mesh_peers")
                self.assertTrue(peers["enabled"])
                self.assertEqual((peers.get("sessions", []), peers.get("barred", [])), ([], []))
                # Several upkeep turns, then the switch off: nothing written over it.
                time.sleep(0.5)
                self.ctl(1, "set_mesh_enabled", {"on": False})
                hub.wait_stderr("mesh: stopped")
                if text is None:
                    self.assertTrue(path.is_dir())
                else:
                    self.assertEqual(path.read_text(), text)
                self.assertEqual(hub.stop().status, 130, hub.stderr)
                # Turned on again through the file, an invitation writes it anew.
                config = self.homes[1].config_dir / "zelmor.toml"
                config.write_text(config.read_text().replace("enabled = false", "enabled = true"))
                hub = self.start(1)
                self.ctl(1, "mesh_invite", {"session": "new"})
                if text is None:
                    hub.wait_stderr(f"mesh default: who may link here could not be kept in {path}: ")
                    self.assertTrue(path.is_dir())
                else:
                    kept = tomllib.loads(e2e.wait_text(path, lambda t: "new" in t))
                    self.assertEqual([s["name"] for s in kept["session"]], ["new"])
                self.assertEqual(hub.stop().status, 130, hub.stderr)

    def test_an_ended_session_refuses_its_ticket(self):
        self.start(1)
        self.start(2)
        ticket = self.ctl(1, "mesh_invite", {"session": "jam"})["ticket"]
        self.ctl(1, "mesh_end", {"session": " jam "})
        done = self.call(2, "mesh_join", {"ticket": ticket})
        self.assertEqual(done.status, 1, done.stdout)
        self.assertIn('Error: mesh_join: no invitation to session "jam"', done.stderr)
        self.assertEqual(self.ctl(2, "mesh_peers").get("joined", []), [])


if __name__ == "__main__":
    e2e.main()
