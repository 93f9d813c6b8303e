#!/usr/bin/env python3
"""Runs a program that writes JSON Schema documents into a fresh folder, then
checks each against the draft 2020-12 meta-schema with python3-jsonschema."""
import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(sys.argv[1:] + [folder], check=True)
        files = sorted(pathlib.Path(folder).glob("*.json"))
        if not files:
            print("no schema documents were written")
            return 1
        failed = 0
        for path in files:
            document = json.loads(path.read_text())
            try:
                jsonschema.Draft202012Validator.check_schema(document)
                if document.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
                    raise jsonschema.SchemaError("wrong $schema")
            except jsonschema.SchemaError as error:
                print(f"{path.name}: {error.message}")
                failed += 1
        print(f"{len(files) - failed} of {len(files)} documents valid")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
