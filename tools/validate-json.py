#!/usr/bin/env python3
"""Checks JSON documents against a JSON Schema (draft 2020-12).

validate-json.py SCHEMA [DOCUMENT...]   (no DOCUMENT: standard input)

Each input must hold exactly one JSON document. Exit status: 0 when every
document is valid, 1 when one is not (each fault is printed with where it
is), 2 when the schema itself is wrong or python3-jsonschema is missing.
"""
import json
import sys


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        import jsonschema
    except ImportError:
        print("validate-json.py: python3-jsonschema is not installed", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    try:
        validator_class.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"{argv[1]}: not a valid schema: {e.message}", file=sys.stderr)
        return 2
    validator = validator_class(schema)
    faults = 0
    for name in argv[2:] or ["-"]:
        text = sys.stdin.read() if name == "-" else open(name, encoding="utf-8").read()
        try:
            document = json.loads(text)
        except json.JSONDecodeError as e:
            print(f"{name}: not one JSON document: {e}", file=sys.stderr)
            faults += 1
            continue
        for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
            # Where none of several shapes fits, what each found wrong.
            for fault in [error] + sorted(error.context or [], key=lambda e: list(e.absolute_path)):
                where = "/".join(str(step) for step in fault.absolute_path) or "(the document)"
                print(f"{name}: {where}: {fault.message}", file=sys.stderr)
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
