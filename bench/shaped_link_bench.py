#!/usr/bin/env python3
"""Download benchmark on a shaped link: kelp-invoke against curl, and against itself with the
server dropping the connection three times.

Usage (as root): bench/shaped_link_bench.py [--runs N] [--work DIR] [--keep]
                 [--rate 100mbit] [--delay 10ms] [--loss 0.1]

Makes two network namespaces joined by a veth pair, shapes each end (tc netem: rate, delay and
loss each way; where the kernel has no netem, tbf for the rate and an nftables rule inside each
namespace for the loss, without delay, and says so), and serves the benchmark release of
bench/install_bench.py (about 300 MiB bundle, signed with the benchmark's throwaway key) from the
server namespace. The client namespace runs, alternating, N times each:
    curl -o /dev/null ARCHIVE                                  against nginx
    kelp-invoke install '{"launch":false}'                     against nginx
and then, against the test release server (tests/e2e/harness.py, byte ranges and an ETag on):
    kelp-invoke install, no drop
    kelp-invoke install, the server resetting the connection at 25%, 50% and 75% of the archive
It reports the installer's time to the "install" event (manifest, download and signature check:
the whole install minus unpack and placement) against curl's fetch, and for the drops the extra
bytes received (on the client's link and as sent by the server) and the wall time against the
drop-free run. Targets: at most 1.05x curl; at most 5% extra bytes; at most the drop-free time
plus the 7 s of backoff plus 10%. Run by hand, never by CI: it takes a few minutes and about 1 GiB
of disk. Everything it makes (namespaces, link, servers) is removed at the end.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import common  # noqa: E402

MiB = 1 << 20
CLIENT_IP, SERVER_IP = "10.251.77.1", "10.251.77.2"
NGINX_PORT = 8080
BACKOFF = 1 + 2 + 4


def log(*args):
    print("bench:", *args, flush=True)


def sh(*argv, check=True, **kw):
    return subprocess.run(argv, check=check, **kw)


class Link:
    """Two namespaces, a veth pair between them, shaped at both ends."""

    def __init__(self, rate, delay, loss):
        tag = str(os.getpid())
        self.client, self.server = "kelpc-" + tag, "kelps-" + tag
        self.client_dev, self.server_dev = "kc" + tag, "ks" + tag
        self.shaping = None
        self.rate, self.delay, self.loss = rate, delay, loss

    def __enter__(self):
        try:
            return self._make()
        except BaseException:
            self.__exit__()
            raise

    def _make(self):
        sh("ip", "netns", "add", self.client)
        sh("ip", "netns", "add", self.server)
        sh("ip", "link", "add", self.client_dev, "type", "veth", "peer", "name", self.server_dev)
        for ns, dev, ip in ((self.client, self.client_dev, CLIENT_IP), (self.server, self.server_dev, SERVER_IP)):
            sh("ip", "link", "set", dev, "netns", ns)
            sh("ip", "-n", ns, "addr", "add", ip + "/30", "dev", dev)
            sh("ip", "-n", ns, "link", "set", dev, "up")
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        self.shaping = self._shape()
        return self

    def _shape(self):
        ends = ((self.client, self.client_dev), (self.server, self.server_dev))
        netem = all(sh("tc", "-n", ns, "qdisc", "add", "dev", dev, "root", "netem", "rate", self.rate,
                       "delay", self.delay, "loss", "%s%%" % self.loss, check=False,
                       stderr=subprocess.DEVNULL).returncode == 0 for ns, dev in ends)
        if netem:
            return "netem rate %s delay %s loss %s%% at each end" % (self.rate, self.delay, self.loss)
        # No netem in this kernel: the rate with tbf, the loss with nftables; no delay.
        for ns, dev in ends:
            sh("tc", "-n", ns, "qdisc", "replace", "dev", dev, "root", "tbf", "rate", self.rate,
               "burst", "128kb", "latency", "50ms")
        if self.loss:
            if not shutil.which("nft"):
                sh("apt-get", "install", "-y", "-qq", "--no-install-recommends", "nftables")
            per_100k = int(round(float(self.loss) * 1000))
            for ns, _ in ends:
                rules = ("table inet kelp_bench {\n chain out {\n  type filter hook output priority 0;\n"
                         "  numgen random mod 100000 < %d drop\n }\n}\n" % per_100k)
                sh("ip", "netns", "exec", ns, "nft", "-f", "-", input=rules.encode())
        return ("tbf rate %s at each end, nftables loss %s%% each way; NO DELAY (this kernel has no netem)"
                % (self.rate, self.loss))

    def __exit__(self, *exc):
        for ns in (self.client, self.server):
            sh("ip", "netns", "del", ns, check=False, stderr=subprocess.DEVNULL)

    def rx_bytes(self):
        out = subprocess.check_output(["ip", "-n", self.client, "-s", "-j", "link", "show", self.client_dev])
        return json.loads(out)[0]["stats64"]["rx"]["bytes"]

    def in_client(self, argv):
        return ["ip", "netns", "exec", self.client] + argv

    def in_server(self, argv):
        return ["ip", "netns", "exec", self.server] + argv


def start_nginx(link, work, www):
    conf = common.write_nginx_conf(work, "%s:%d" % (SERVER_IP, NGINX_PORT), www, name="nginx-shaped",
                                   as_root=True)
    proc = subprocess.Popen(link.in_server(["nginx", "-c", conf, "-p", work]))
    for _ in range(100):
        if sh(*link.in_client(["curl", "-s", "-o", "/dev/null", "http://%s:%d/" % (SERVER_IP, NGINX_PORT)]),
              check=False).returncode == 0:
            return proc
        time.sleep(0.1)
    proc.kill()
    sys.exit("bench: nginx did not start")


def serve(args):
    """--serve mode, run inside the server namespace: the test release server with byte ranges,
    dropping by reset at the given offsets. Prints its port; answers "stats" on standard input."""
    import harness
    server = harness.ReleaseServer(host=SERVER_IP)
    server.archive_name = os.path.basename(args.archive)
    with open(args.manifest) as f:
        manifest = json.load(f)
    manifest["platforms"]["darwin-x86_64"]["url"] = server.base_url + "/" + server.archive_name
    server.manifest = json.dumps(manifest).encode()
    with open(args.archive, "rb") as f:
        server.archive = f.read()
    server.ranges, server.drop_with_reset = True, True
    server.drops = [int(d) for d in args.drops.split(",") if d]
    server.etag(server.archive)  # hashed before the clock starts
    with server:
        print(server.port, flush=True)
        for line in sys.stdin:
            if line.strip() == "stats":
                print(json.dumps({"sent": server.archive_bytes_sent, "requests": server.archive_requests}), flush=True)


def install(link, invoke, env):
    """One kelp-invoke install in the client namespace: (seconds to the "install" event, seconds
    in all, result line)."""
    start = time.monotonic()
    proc = subprocess.Popen(link.in_client([invoke, "install", '{"launch":false}']), env=env,
                            stdout=subprocess.PIPE, text=True)
    at_install, final = None, None
    for line in proc.stdout:
        msg = json.loads(line)
        if "event" in msg and msg["payload"]["stage"] == "install" and at_install is None:
            at_install = time.monotonic() - start
        elif "event" not in msg:
            final = msg
    proc.wait()
    total = time.monotonic() - start
    if final != {"resolve": None}:
        sys.exit("bench: install failed: %s" % json.dumps(final))
    return at_install, total


def curl_fetch(link, url):
    start = time.monotonic()
    out = subprocess.check_output(link.in_client(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", url]))
    return time.monotonic() - start, int(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--rate", default="100mbit")
    ap.add_argument("--delay", default="10ms")
    ap.add_argument("--loss", default="0.1")
    ap.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--manifest", help=argparse.SUPPRESS)
    ap.add_argument("--archive", help=argparse.SUPPRESS)
    ap.add_argument("--drops", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        return serve(args)
    if os.geteuid() != 0:
        sys.exit("bench: run as root (network namespaces)")
    if not shutil.which("ip") or not shutil.which("tc"):
        sh("apt-get", "install", "-y", "-qq", "--no-install-recommends", "iproute2")

    import install_bench as ib  # the bundle, the key and the build of the install benchmark

    work = args.work or tempfile.mkdtemp(prefix="kelp-shaped-")
    os.makedirs(work, exist_ok=True)
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    pub, key = os.path.join(work, "bench.pub"), os.path.join(work, "bench.key")
    if not os.path.exists(key):
        ib.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", key], stdout=subprocess.DEVNULL)
    public_key = subprocess.check_output([os.path.join(ROOT, "scripts/make-release"), "--print-public-key", pub],
                                         text=True).strip()
    build = os.path.join(ROOT, "build-bench")
    log("building kelp-invoke with the benchmark key in", build)
    ib.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKELP_BUILD_TESTS=OFF",
            "-DKELP_RELEASE_PUBLIC_KEY=" + public_key], stdout=subprocess.DEVNULL)
    ib.run(["cmake", "--build", build, "-j2", "--target", "kelp-invoke"], stdout=subprocess.DEVNULL)
    invoke = os.path.join(build, "bin", "kelp-invoke")

    app = os.path.join(work, "src", "Kelp Studio.app")
    if not os.path.isdir(app):
        log("generating the bundle")
        ib.make_bundle(app)
    archive = os.path.join(www, "kelp-studio-1.0.0.tar.gz")
    if not os.path.exists(archive):
        log("publishing with make-release")
        ib.run([os.path.join(ROOT, "scripts/make-release"), "--bundle", app, "--version", "1.0.0",
                "--url", "PLACEHOLDER", "--secret-key", key, "--out", www], stdout=subprocess.DEVNULL)
    with open(os.path.join(www, "latest.json")) as f:
        manifest = json.load(f)
    size = os.path.getsize(archive)

    nginx = server = None
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    try:
        with Link(args.rate, args.delay, args.loss) as link:
            log("link:", link.shaping)
            nginx_base = "http://%s:%d" % (SERVER_IP, NGINX_PORT)
            manifest["platforms"]["darwin-x86_64"]["url"] = nginx_base + "/kelp-studio-1.0.0.tar.gz"
            with open(os.path.join(www, "latest.json"), "w") as f:
                json.dump(manifest, f)
            nginx = start_nginx(link, work, www)

            def env_for(manifest_url, dest):
                return dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=manifest_url,
                            KELP_STUDIO_INSTALLER_DIR=dest, TMPDIR=tmp)

            curls, ours = [], []
            for i in range(args.runs):
                for kind in ("curl", "ours") if i % 2 == 0 else ("ours", "curl"):
                    if kind == "curl":
                        t, got = curl_fetch(link, nginx_base + "/kelp-studio-1.0.0.tar.gz")
                        assert got == size, got
                        curls.append(t)
                        log("run %d curl   fetch %.2f s" % (i + 1, t))
                    else:
                        dest = os.path.join(work, "dest-nginx-%d" % i)
                        at_install, total = install(link, invoke, env_for(nginx_base + "/latest.json", dest))
                        ours.append(at_install)
                        log("run %d ours   to install event %.2f s, whole install %.2f s" % (i + 1, at_install, total))
                        shutil.rmtree(dest, ignore_errors=True)
            nginx.send_signal(signal.SIGTERM)
            nginx.wait()
            nginx = None

            # The test release server in the server namespace, once without and once with drops.
            drop_runs = {}
            for name, drops in (("no drop", []), ("3 drops", [size // 4, size // 2, 3 * size // 4])):
                server = subprocess.Popen(
                    link.in_server([sys.executable, os.path.abspath(__file__), "--serve", "--manifest",
                                    os.path.join(www, "latest.json"), "--archive", archive,
                                    "--drops", ",".join(map(str, drops))]),
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                base = "http://%s:%d/kelp-studio" % (SERVER_IP, int(server.stdout.readline()))
                dest = os.path.join(work, "dest-py")
                rx_before = link.rx_bytes()
                at_install, total = install(link, invoke, env_for(base + "/latest.json", dest))
                rx = link.rx_bytes() - rx_before
                server.stdin.write("stats\n")
                server.stdin.flush()
                stats = json.loads(server.stdout.readline())
                server.stdin.close()
                server.wait()
                server = None
                shutil.rmtree(dest, ignore_errors=True)
                drop_runs[name] = (at_install, total, rx, stats)
                log("%-8s to install event %.2f s, whole install %.2f s, link received %.1f MiB, server sent %.1f MiB, "
                    "ranges %s" % (name, at_install, total, rx / MiB, stats["sent"] / MiB,
                                   [r for r, _ in stats["requests"]]))
    finally:
        if nginx:
            nginx.send_signal(signal.SIGTERM)
            nginx.wait()
        if server:
            server.kill()
            server.wait()
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)

    clean, dropped = drop_runs["no drop"], drop_runs["3 drops"]
    ratio = statistics.median(ours) / statistics.median(curls)
    extra_link = (dropped[2] - clean[2]) / clean[2]
    extra_sent = (dropped[3]["sent"] - size) / size
    # Judged on the time to the "install" event: unpack and placement do not change with drops,
    # and on a shared machine they vary by more than the margin.
    limit = clean[0] * 1.10 + BACKOFF
    print()
    print("link               %s" % link.shaping)
    print("archive            %.1f MiB" % (size / MiB))
    print("curl fetch         median %.2f s  (%s)" % (statistics.median(curls), ", ".join("%.2f" % t for t in curls)))
    print("installer          median %.2f s to the install event  (%s)" %
          (statistics.median(ours), ", ".join("%.2f" % t for t in ours)))
    print("ratio              %.3f  (target at most 1.05)  %s" % (ratio, "ok" if ratio <= 1.05 else "MISSED"))
    print("3 drops, bytes     link +%.2f%%, server sent +%.2f%% over the archive  (target at most 5%%)  %s" %
          (100 * extra_link, 100 * extra_sent, "ok" if max(extra_link, extra_sent) <= 0.05 else "MISSED"))
    print("3 drops, wall      %.2f s against %.2f s drop-free to the install event; limit %.2f s "
          "(+7 s backoff, +10%%)  %s" % (dropped[0], clean[0], limit, "ok" if dropped[0] <= limit else "MISSED"))
    print("                   whole install %.2f s against %.2f s (unpack and placement included)" %
          (dropped[1], clean[1]))
    print("requests           %s" % [r or "(whole)" for r, _ in dropped[3]["requests"]])


if __name__ == "__main__":
    main()
