#!/usr/bin/env python3
"""The layering check on a small tree, whole and then with one fault planted."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")
sys.path.insert(0, os.path.dirname(CHECK))
import check_layers  # noqa: E402

# name, folder, links
LIBRARIES = [
    ("ovanti-base", "ovanti-base", "Threads::Threads"),
    ("ovanti-rt", "ovanti-rt", "ovanti-base"),
    ("zelmor-video-ndi", "video-ndi", "ovanti-base $<LINK_ONLY:fmt::fmt>"),
    ("zelmor-logger", "ovanti-zelmor/shell/logger", "ovanti-base"),
    ("zelmor-plane", "ovanti-zelmor/control_plane/plane", "zelmor-logger zelmor-video-ndi"),
]

FILES = {
    "ovanti-base/text.hpp": "#pragma once\n",
    "ovanti-rt/ring.hpp": '#include "ovanti-base/text.hpp"\n',
    "video-ndi/ndi.hpp": '#include "ovanti-base/text.hpp"\n',
    # A library's tests take what their program links.
    "video-ndi/tests/ndi_test.cpp": '#include "video-ndi/ndi.hpp"\n#include "ovanti-rt/ring.hpp"\n',
    "ovanti-zelmor/shell/logger/logger.hpp": '#include "ovanti-base/text.hpp"\n',
    "ovanti-zelmor/control_plane/plane/plane.cpp":
        '#include "ovanti-zelmor/shell/logger/logger.hpp"\n#include "video-ndi/ndi.hpp"\n',
    "ovanti-zelmor/main.cpp": '#include "ovanti-zelmor/control_plane/plane/plane.hpp"\n',
}

# What each fault plants: files appended to, libraries added or replaced, and
# the words the check must say.
FAULTS = [
    ("the program included by a library",
     {"video-ndi/ndi.hpp": '#include "ovanti-zelmor/shell/logger/logger.hpp"\n'}, [],
     ["video-ndi/ndi.hpp: a library includes the program: ovanti-zelmor/shell/logger/logger.hpp"]),
    ("a header-only include closing a cycle",
     {"ovanti-base/text.hpp": '#include "video-ndi/ndi.hpp"\n'}, [],
     ["ovanti-base includes video-ndi/ndi.hpp of zelmor-video-ndi, which it does not link",
      "libraries reach each other in a cycle: ovanti-base -> zelmor-video-ndi -> ovanti-base"]),
    ("a cycle of links",
     {}, [("ovanti-base", "ovanti-base", "ovanti-rt")],
     ["libraries reach each other in a cycle: ovanti-base -> ovanti-rt -> ovanti-base (ovanti-rt links ovanti-base)"]),
    # No modules of the program are let through as a group.
    ("a cycle between modules of the program",
     {}, [("zelmor-config", "ovanti-zelmor/setup/config", "zelmor-inputs"),
          ("zelmor-inputs", "ovanti-zelmor/setup/inputs", "zelmor-config")],
     ["libraries reach each other in a cycle: zelmor-config -> zelmor-inputs -> zelmor-config "
      "(zelmor-inputs links zelmor-config)"]),
    ("an include of a library not linked",
     {"video-ndi/ndi.hpp": '#include "ovanti-rt/ring.hpp"\n'}, [],
     ["video-ndi/ndi.hpp: zelmor-video-ndi includes ovanti-rt/ring.hpp of ovanti-rt, which it does not link"]),
    ("two libraries in one folder",
     {}, [("ovanti-rt-extra", "ovanti-rt", "ovanti-base")],
     ["ovanti-rt: one folder holds the libraries ovanti-rt, ovanti-rt-extra"]),
    ("a folder named as its parent",
     {}, [("zelmor-midi", "ovanti-zelmor/midi/midi", "ovanti-base")],
     ["ovanti-zelmor/midi/midi: a folder named as its parent"]),
    ("a library inside another's folder",
     {}, [("zelmor-video-ndi-send", "video-ndi/send", "zelmor-video-ndi")],
     ["video-ndi/send: a library's folder inside the folder of zelmor-video-ndi"]),
    ("a wing including a wing above it",
     {"ovanti-zelmor/shell/logger/logger.hpp": '#include "ovanti-zelmor/control_plane/plane/plane.hpp"\n'}, [],
     ["wing shell includes ovanti-zelmor/control_plane/plane/plane.hpp of wing control_plane, above it"]),
    ("a wing the stack does not place",
     {"ovanti-zelmor/tray/view/view.hpp": "#pragma once\n"}, [],
     ["ovanti-zelmor/tray: a wing the stack does not place"]),
]


def write(root, files, libraries, doc_libraries=None):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "a") as f:
            f.write(text)
    listed = os.path.join(root, "libraries.txt")
    with open(listed, "w") as f:
        f.write("".join(f"{n}\t{d}\t{l}\n" for n, d, l in libraries))
    shown = check_layers.graph_lines(check_layers.read_libraries(listed)) if doc_libraries is None \
        else doc_libraries
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
        f.write("# Architecture\n\n## Dependency graph (libraries)\n\n```\n" + "\n".join(shown)
                + "\n```\n\n## Threads\n")
    return listed


def run(root, listed):
    done = subprocess.run([sys.executable, CHECK, root, listed], capture_output=True, text=True)
    return done.returncode, done.stdout


def planted(libraries, changes):
    changed = {name: (name, folder, links) for name, folder, links in libraries}
    for name, folder, links in changes:
        changed[name] = (name, folder, links)
    return list(changed.values())


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def test_a_tree_in_layers_passes(self):
        code, out = run(self.root, write(self.root, FILES, LIBRARIES))
        self.assertEqual((code, out.strip()), (0, "the include graph keeps its layers"))

    def test_each_planted_fault_is_named(self):
        for what, files, libraries, words in FAULTS:
            with self.subTest(what):
                root = tempfile.mkdtemp(dir=self.root)
                libraries = planted(LIBRARIES, libraries)
                write(root, FILES, libraries)
                listed = write(root, files, libraries)
                code, out = run(root, listed)
                self.assertEqual(code, 1, out)
                for word in words:
                    self.assertIn(word, out)

    def test_the_doc_graph_must_be_the_configurations(self):
        listed = write(self.root, FILES, LIBRARIES)
        lines = check_layers.graph_lines(check_layers.read_libraries(listed))
        cases = {
            "a library left out": [l for l in lines if not l.startswith("ovanti-rt:")],
            "a link left out": [l.replace(" zelmor-video-ndi", "") if l.startswith("ovanti-zelmor:") else l
                                for l in lines],
            "a library that is not there": lines + ["ovanti-gone: ovanti-base"],
        }
        for what, shown in cases.items():
            with self.subTest(what):
                write(self.root, {}, LIBRARIES, shown)
                code, out = run(self.root, listed)
                self.assertEqual(code, 1, out)
                self.assertIn("docs/architecture.md: the graph is not the configuration's", out)
        # The program's modules show as the program, outside libraries by
        # their short names, and a long line may go on indented.
        self.assertIn("ovanti-zelmor: ovanti-base zelmor-video-ndi", lines)
        self.assertIn("zelmor-video-ndi: ovanti-base (fmt)", lines)
        carried = [l for l in lines if not l.startswith("ovanti-zelmor:")] + \
            ["ovanti-zelmor: ovanti-base", "    zelmor-video-ndi"]
        write(self.root, {}, LIBRARIES, carried)
        self.assertEqual(run(self.root, listed)[0], 0)


if __name__ == "__main__":
    unittest.main()
