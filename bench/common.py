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


def write_nginx_conf(work, listen, www, name="nginx", as_root=False):
    """A static nginx for release archives (no gzip, sendfile) listening on `listen`
    ("ADDRESS:PORT"), with its pid, log and temporary files in `work`. Returns the file's path."""
    conf = os.path.join(work, name + ".conf")
    with open(conf, "w") as f:
        f.write("""daemon off;
%(user)sworker_processes 1;
pid %(w)s/%(n)s.pid;
error_log %(w)s/%(n)s-error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  gzip off;
  client_body_temp_path %(w)s/nginx-tmp;
  proxy_temp_path %(w)s/nginx-tmp;
  fastcgi_temp_path %(w)s/nginx-tmp;
  uwsgi_temp_path %(w)s/nginx-tmp;
  scgi_temp_path %(w)s/nginx-tmp;
  types { application/gzip gz; application/json json; }
  server { listen %(l)s; root %(r)s; }
}
""" % {"user": "user root;\n" if as_root else "", "w": work, "n": name, "l": listen, "r": www})
    os.makedirs(os.path.join(work, "nginx-tmp"), exist_ok=True)
    return conf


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
