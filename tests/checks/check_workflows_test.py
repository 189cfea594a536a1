#!/usr/bin/env python3
"""check_workflows_test.py REPO: scripts/check-workflows passes REPO's workflows and fails, each
for its own reason, a workflow with an unknown runner label, one with a bad expression, the
repository's own workflows without the labels .github/actionlint.yaml names (so the set-aside is
that file's doing, not a linter that finds nothing), and a tree without workflows."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(sys.argv[1]).resolve()
CHECK = REPO / "scripts" / "check-workflows"
BAD_LABEL = """name: ci
on: push
jobs:
  build:
    runs-on: ubuntu-99.04
    steps:
      - uses: actions/checkout@v5
"""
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
    ours = {p.name: p.read_text() for p in (REPO / ".github" / "workflows").iterdir()
            if p.suffix in (".yml", ".yaml")}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        cases = [
            ("the repository's workflows", REPO, 0, "workflow file(s) pass"),
            ("an unknown runner label", tree(tmp / "label", {"ci.yml": BAD_LABEL}), 1,
             'label "ubuntu-99.04" is unknown'),
            ("a bad expression", tree(tmp / "expr", {"ci.yml": BAD_EXPRESSION}), 1,
             'property "no_such_property" is not defined'),
            ("our workflows without the configured labels", tree(tmp / "noconfig", ours, config=False), 1,
             "is unknown"),
            ("no workflows", tree(tmp / "empty", {}), 2, "no workflow files"),
        ]
        for what, at, status, words in cases:
            done = subprocess.run([str(CHECK), str(at)], capture_output=True, text=True)
            said = done.stdout + done.stderr
            if done.returncode != status or words not in said:
                failures.append(f"{what}: status {done.returncode} (wanted {status}), said:\n{said}wanted: {words}\n")
            else:
                print(f"ok   {what}")
    print("\n".join(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
