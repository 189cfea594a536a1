#!/usr/bin/env python3
"""Refuses GitHub runner labels whose images are retired in the workflows under
.github/workflows: any word of a workflow outside its comments that is a label listed in
retired_runner_labels.txt (beside this file), so that `runs-on:` in every form counts (a word, a
list, a `labels:` group, matrix values and `include:` entries). First checks itself on a table
of planted workflows.

usage: workflow_runner_labels.py SOURCE_DIR
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def retired_labels():
    labels = {}
    with open(os.path.join(HERE, "retired_runner_labels.txt")) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                labels[words[0]] = words[1] if len(words) > 1 else "?"
    return labels


def without_comments(line):
    # A YAML comment starts with # at the line's start or after a blank, outside quotes; the
    # workflows' own # in quotes or expressions do not sit after a blank.
    return re.sub(r"(^|\s)#.*$", "", line)


def refusals(text, retired):
    """(line number, label) for each retired label the workflow text asks for."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        for word in re.findall(r"[A-Za-z0-9][A-Za-z0-9._-]*", without_comments(line)):
            if word in retired:
                found.append((number, word))
    return found


# (what is planted, workflow text, the labels it must be refused for)
CASES = [
    ("a word", "jobs:\n  a:\n    runs-on: macos-13\n", ["macos-13"]),
    ("a quoted word", "jobs:\n  a:\n    runs-on: 'ubuntu-20.04'\n", ["ubuntu-20.04"]),
    ("a flow list", "jobs:\n  a:\n    runs-on: [self-hosted, macos-12]\n", ["macos-12"]),
    ("a block list", "jobs:\n  a:\n    runs-on:\n      - windows-2019\n", ["windows-2019"]),
    ("a matrix", "jobs:\n  a:\n    strategy:\n      matrix:\n        os: [macos-15-intel, macos-13]\n"
                 "    runs-on: ${{ matrix.os }}\n", ["macos-13"]),
    ("an include entry", "jobs:\n  a:\n    strategy:\n      matrix:\n        include:\n"
                         "          - os: macos-13-xlarge\n    runs-on: ${{ matrix.os }}\n",
     ["macos-13-xlarge"]),
    ("a live label", "jobs:\n  a:\n    runs-on: macos-15-intel\n", []),
    ("a label retired in 2026", "jobs:\n  a:\n    runs-on: [macos-14-xlarge]\n", ["macos-14-xlarge"]),
    ("a live label that starts like a retired one", "jobs:\n  a:\n    runs-on: macos-13-arm64x\n", []),
    ("a retired label in a comment", "# moved off macos-13\njobs:\n  a:\n    runs-on: macos-15  # was macos-13\n", []),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    retired = retired_labels()
    # Each label says when it went, so that the list can be read and pruned.
    failures = ["retired_runner_labels.txt: %s has no date (YYYY-MM): %r" % (label, when)
                for label, when in retired.items() if not re.fullmatch(r"\d{4}-(0[1-9]|1[0-2])", when)]
    for what, text, expected in CASES:
        got = [label for _, label in refusals(text, retired)]
        if got != expected:
            failures.append("planted %s: refused %s, expected %s" % (what, got, expected))
    folder = os.path.join(sys.argv[1], ".github", "workflows")
    names = sorted(n for n in os.listdir(folder) if n.endswith((".yml", ".yaml")))
    if not names:
        failures.append("no workflows in %s" % folder)
    for name in names:
        with open(os.path.join(folder, name)) as f:
            for number, label in refusals(f.read(), retired):
                failures.append(".github/workflows/%s:%d: runner label %s was retired by GitHub (%s)"
                                % (name, number, label, retired[label]))
    for f in failures:
        print("FAIL " + f)
    print("%d workflow(s), %d retired labels known, %d planted cases" % (len(names), len(retired), len(CASES)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
