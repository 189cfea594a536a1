"""Shared by the benchmarks: paths, a static manifest server and process trees."""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402,F401


def static_release_server():
    """A loopback server with a manifest that release_info accepts (the archive is never fetched)."""
    server = harness.ReleaseServer()
    server.manifest = json.dumps({
        "version": "1.0.0",
        "notes": "Benchmark build.",
        "platforms": {"darwin-x86_64": {"signature": "unused", "url": server.base_url + "/archive.tar.gz"}},
    }).encode()
    return server


def process_tree(root_pid):
    """root_pid and every descendant, by walking the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """(Rss, Pss) of one process in KiB, from smaps_rollup."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"
