#!/usr/bin/env python3
"""scripts/bottles-only on planted `brew info --json=v2 --installed` listings: bottles pass; a
formula built from source, one whose record does not say, and an empty listing fail.

usage: bottles_only_test.py SOURCE_DIR WORK_DIR
"""
import json
import os
import subprocess
import sys


def formula(name, poured):
    install = {"version": "1.0"}
    if poured is not None:
        install["poured_from_bottle"] = poured
    return {"name": name, "installed": [install]}


CASES = [
    ("bottles only", [formula("cmake", True), formula("curl", True)], True),
    ("one built from source", [formula("cmake", True), formula("openssl@3", False)], False),
    ("a record that does not say", [formula("pkgconf", None)], False),
    ("no formula at all", [], False),
]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    failures = []
    for name, formulae, passes in CASES:
        listing = os.path.join(work, name.replace(" ", "-") + ".json")
        with open(listing, "w") as f:
            json.dump({"formulae": formulae, "casks": []}, f)
        done = subprocess.run([os.path.join(source, "scripts", "bottles-only"), listing],
                              capture_output=True, text=True)
        if (done.returncode == 0) != passes:
            failures.append("%s: status %d (%s)" % (name, done.returncode, done.stderr.strip()))
        elif not passes and "openssl@3" in json.dumps(formulae) and "openssl@3" not in done.stderr:
            failures.append("%s: the refusal does not name the formula: %s" % (name, done.stderr))
    for f in failures:
        print("FAIL " + f)
    print("%d planted listings" % len(CASES))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
