#!/usr/bin/env python3
"""check_workflows_test.py REPO: scripts/check-workflows passes REPO's workflows and fails, each
for its own reason, a workflow with an unknown runner label, one with a bad expression, a label
that .github/actionlint.yaml names when that file is not there (so that setting the label aside
is the file's doing, not a linter that finds nothing), and a tree without workflows."""
import pathlib
import re
import shutil
import sys
import tempfile

from planted import Expect, run

REPO = pathlib.Path(sys.argv[1]).resolve()
CHECK = REPO / "scripts" / "check-workflows"
ON_LABEL = """name: ci
on: push
jobs:
  build:
    runs-on: {label}
    steps:
      - uses: actions/checkout@v5
"""
BAD_LABEL = ON_LABEL.format(label="ubuntu-99.04")
BAD_EXPRESSION = """name: ci
on: push
jobs:
  build:
    runs-on: ubuntu-24.04
    steps:
      - run: echo "${{ github.no_such_property }}"
"""


def tree(at, workflows, config=True):
    (at / ".github" / "workflows").mkdir(parents=True)
    if config:
        shutil.copy(REPO / ".github" / "actionlint.yaml", at / ".github" / "actionlint.yaml")
    for name, text in workflows.items():
        (at / ".github" / "workflows" / name).write_text(text)
    return at


def main():
    config = (REPO / ".github" / "actionlint.yaml").read_text()
    labels = re.findall(r"^\s+-\s+([\w.-]+)", config.split("labels:", 1)[1], re.M)
    label = labels[0]
    on_label = {"ci.yml": ON_LABEL.format(label=label)}
    expect = Expect()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        cases = [
            ("the repository's workflows", REPO, 0, "workflow file(s) pass"),
            ("an unknown runner label", tree(tmp / "label", {"ci.yml": BAD_LABEL}), 1,
             'label "ubuntu-99.04" is unknown'),
            ("a bad expression", tree(tmp / "expr", {"ci.yml": BAD_EXPRESSION}), 1,
             'property "no_such_property" is not defined'),
            (f"a label named in actionlint.yaml ({label})", tree(tmp / "config", on_label), 0,
             f"1 use of {', '.join(labels)}, named in .github/actionlint.yaml"),
            ("the same label without actionlint.yaml", tree(tmp / "noconfig", on_label, config=False), 1,
             f'label "{label}" is unknown'),
            ("no workflows", tree(tmp / "empty", {}), 2, "no workflow files"),
        ]
        for what, at, status, words in cases:
            expect(what, run(CHECK, at), status, words)
    return expect.result()

if __name__ == "__main__":
    sys.exit(main())
