#!/usr/bin/env python3
"""Runs the program that writes the API's schema documents and samples, then
checks, with python3-jsonschema: every document against the draft 2020-12
meta-schema; each operation's parameters and fresh result against its
documents; every written request, and a set of calls given by hand, against
the request set's schema, where a valid call matches exactly one variant."""
import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

VALID = [
    {"get_state": {}},
    {"get_state": {"x": 1}},
    {"changes_since": {}},
    {"changes_since": {"cursor": None}},
    {"set_input_offset": {"input": "mic", "ms": 45}},
    {"show_window": {}},
    {"open_link": {"url": "zelmor://join?ticket=x"}},
]
INVALID = [
    "get_state",
    {"get_state": None},
    {"get_state": []},
    {"get_state": {}, "levels": {}},
    {"GetState": {}},
    {},
    {"set_input_offset": {"input": "mic"}},
    {"set_input_offset": {"input": "mic", "ms": -1}},
]


def main() -> int:
    failed = 0

    def fail(text: str) -> None:
        nonlocal failed
        print(text)
        failed += 1

    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(sys.argv[1:] + [folder], check=True)
        root = pathlib.Path(folder)
        documents = sorted(root.glob("*.json"))
        if len(documents) != 2 * 160 + 1:
            fail(f"{len(documents)} documents written")
        for path in documents:
            schema = json.loads(path.read_text())
            try:
                jsonschema.Draft202012Validator.check_schema(schema)
            except jsonschema.SchemaError as error:
                fail(f"{path.name}: {error.message}")
                continue
            sample = root / "samples" / path.name
            values = json.loads(sample.read_text())
            if path.name == "ZelmorRequest.json":
                values += VALID
            else:
                values = [values]
            validator = jsonschema.Draft202012Validator(schema)
            for value in values:
                for error in validator.iter_errors(value):
                    fail(f"{path.name}: {json.dumps(value)[:80]}: {error.message[:200]}")
        requests = json.loads((root / "ZelmorRequest.json").read_text())
        validator = jsonschema.Draft202012Validator(requests)
        for value in INVALID:
            if validator.is_valid(value):
                fail(f"request set takes {json.dumps(value)}")
        for value in VALID + json.loads((root / "samples" / "ZelmorRequest.json").read_text()):
            matched = [i for i, variant in enumerate(requests["oneOf"])
                       if jsonschema.Draft202012Validator({**variant, "$defs": requests["$defs"]}).is_valid(value)]
            if len(matched) != 1:
                fail(f"{json.dumps(value)[:80]} matches variants {matched}")
    print("all valid" if not failed else f"{failed} failures")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
