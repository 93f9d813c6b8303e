#!/usr/bin/env python3
"""Runs a program that writes schema documents into a fresh folder and a
sample of each record into its `samples` folder, then checks every schema
against the draft 2020-12 meta-schema and every sample against its schema,
with python3-jsonschema."""
import json
import pathlib
import subprocess
import sys
import tempfile

import jsonschema


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(sys.argv[1:] + [folder], check=True)
        schemas = sorted(pathlib.Path(folder).glob("*.json"))
        failed = 0
        for path in schemas:
            schema = json.loads(path.read_text())
            try:
                jsonschema.Draft202012Validator.check_schema(schema)
            except jsonschema.SchemaError as error:
                print(f"{path.name}: {error.message}")
                failed += 1
                continue
            sample_path = path.parent / "samples" / path.name
            if not sample_path.exists():
                print(f"{path.name}: no sample")
                failed += 1
                continue
            errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.loads(sample_path.read_text())))
            for error in errors:
                print(f"sample {path.name}: {'/'.join(map(str, error.path))}: {error.message}")
            failed += bool(errors)
        print(f"{len(schemas) - failed} of {len(schemas)} schemas valid with a valid sample")
        return 1 if failed or not schemas else 0


if __name__ == "__main__":
    sys.exit(main())
