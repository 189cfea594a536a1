"""What the checks' planted-fault tests share: run a check on a tree, with a stand-in tool first
on PATH where one is given, and hold each run to its exit status and its own words."""
import os
import subprocess


def fake_tool(folder, name, status):
    """A tool of that name in `folder` that only exits with `status`; returns the folder."""
    folder.mkdir(exist_ok=True)
    tool = folder / name
    tool.write_text(f"#!/bin/sh\nexit {status}\n")
    tool.chmod(0o755)
    return folder


def run(check, tree, path=None, env=None):
    """The check's exit status and all it said, run on `tree` with `path` first on PATH."""
    env = dict(os.environ, **(env or {}))
    if path:
        env["PATH"] = f"{path}:{env['PATH']}"
    done = subprocess.run([str(check), str(tree)], capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


class Expect:
    """Called as expect(what, (status, said), wanted_status, wanted_words); a run that exits
    otherwise or does not say the words is a failure, told at the end by `result`."""

    def __init__(self):
        self.failures = []

    def __call__(self, what, got, status, words):
        code, said = got
        if code != status or words not in said:
            self.failures.append(f"{what}: status {code} (wanted {status}), said:\n{said}wanted: {words}\n")
        else:
            print(f"ok   {what}")

    def result(self):
        print("\n".join(self.failures))
        return 1 if self.failures else 0
