#!/usr/bin/env python3
"""check_format_test.py REPO: scripts/check-format passes a formatted source and fails, each for
its own reason, a misformatted one, a tree git cannot list, a tree with no sources (clang-format
given no file would read standard input and pass) and a clang-format that fails."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

from planted import Expect, fake_tool, run

REPO = pathlib.Path(sys.argv[1]).resolve()
CHECK = REPO / "scripts" / "check-format"
FORMATTED = "int twice(int x) { return 2 * x; }\n"
MISFORMATTED = "int  twice( int x ){return 2*x;}\n"


def tree(at, sources, git=True):
    at.mkdir()
    shutil.copy(REPO / ".clang-format", at / ".clang-format")
    for name, text in sources.items():
        (at / name).parent.mkdir(parents=True, exist_ok=True)
        (at / name).write_text(text)
    if git:
        subprocess.run(["git", "init", "-q", str(at)], check=True)
    return at


def main():
    expect = Expect()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        failing = fake_tool(tmp / "bin", "clang-format", 3)
        cases = [
            ("a formatted source", tree(tmp / "good", {"src/a.cpp": FORMATTED}), None, 0, "format: clean (1 files)"),
            ("a misformatted source", tree(tmp / "bad", {"src/a.cpp": FORMATTED, "tests/b.cpp": MISFORMATTED}),
             None, 1, "not clang-formatted: tests/b.cpp"),
            ("no git work tree", tree(tmp / "nogit", {"src/a.cpp": FORMATTED}, git=False), None, 1,
             "git cannot list the sources"),
            ("no C++ sources", tree(tmp / "none", {"src/notes.txt": "text\n"}), None, 1, "no C++ sources"),
            ("clang-format fails", tree(tmp / "tool", {"src/a.cpp": FORMATTED}), failing, 1,
             "format: clang-format failed (status 3)"),
        ]
        for what, at, path, status, words in cases:
            expect(what, run(CHECK, at, path, env={"GIT_CEILING_DIRECTORIES": str(tmp)}), status, words)
    return expect.result()

if __name__ == "__main__":
    sys.exit(main())
