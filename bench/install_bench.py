#!/usr/bin/env python3
"""Install benchmark: kelp-invoke install against the command-line pipeline doing the same work.

Usage: bench/install_bench.py [--runs N] [--work DIR] [--keep]

Generates a seeded bundle of about 300 MiB (a 40 MiB incompressible executable, a framework with
Versions/Current links, thousands of small resource files), publishes it with scripts/make-release
on a loopback nginx (gzip off), builds kelp-invoke with the benchmark's own throwaway key in
build-bench/, then times, alternating, N runs each of
    kelp-invoke install '{"launch":false}'            into a fresh folder
    curl -o FILE; minisign -Vm; tar -xzf; cp -a; rm -rf   the same work by hand
and reports wall times, their ratio and peak resident memory. A second, 510 MiB signed archive
measures the signature check once its download has ended (time from the last "download" event to
the "install" event). Run by hand, never by CI: it takes a few minutes and about 2 GiB of disk.
"""

import argparse
import json
import os
import plistlib
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import common

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20


def log(*args):
    print("bench:", *args, flush=True)


def run(argv, **kw):
    subprocess.run(argv, check=True, **kw)


def make_bundle(app, seed=20261215):
    """About 300 MiB: executable, framework, resources; the same bytes for the same seed."""
    rng = random.Random(seed)
    macos = os.path.join(app, "Contents", "MacOS")
    os.makedirs(macos)
    exe = os.path.join(macos, "Kelp Studio")
    with open(exe, "wb") as f:
        f.write(rng.randbytes(40 * MiB))
    os.chmod(exe, 0o755)
    fw = os.path.join(app, "Contents", "Frameworks", "KelpCore.framework")
    versions = os.path.join(fw, "Versions", "A")
    os.makedirs(os.path.join(versions, "Resources"))
    with open(os.path.join(versions, "KelpCore"), "wb") as f:
        for _ in range(120):  # 1 MiB pieces, four fifths random: compresses a little
            f.write(rng.randbytes(MiB * 4 // 5) + bytes(MiB // 5))
    os.symlink("A", os.path.join(fw, "Versions", "Current"))
    os.symlink("Versions/Current/KelpCore", os.path.join(fw, "KelpCore"))
    os.symlink("Versions/Current/Resources", os.path.join(fw, "Resources"))
    words = [rng.randbytes(6).hex() for _ in range(4096)]
    resources = os.path.join(app, "Contents", "Resources")
    total = 0
    i = 0
    while total < 140 * MiB:
        sub = os.path.join(resources, "group%02d" % (i % 40))
        os.makedirs(sub, exist_ok=True)
        size = rng.randint(2048, 60000)
        text = " ".join(rng.choice(words) for _ in range(size // 13)).encode()
        # Half text from a small vocabulary, half random: about the mix of a real bundle.
        body = text[: size // 2] + rng.randbytes(size - size // 2)
        with open(os.path.join(sub, "res%05d.dat" % i), "wb") as f:
            f.write(body)
        total += len(body)
        i += 1
    write_info_plist(app)
    return i


def write_info_plist(app):
    """What the complete-app check reads: the version and the executable."""
    with open(os.path.join(app, "Contents", "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleShortVersionString": "1.0.0", "CFBundleExecutable": "Kelp Studio"}, f)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(work, www, port):
    conf = common.write_nginx_conf(work, "127.0.0.1:%d" % port, www)
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", work])
    for _ in range(100):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("bench: nginx did not start")


def timed(argv, env=None, shown=None, **kw):
    """Wall seconds and peak resident memory (MiB) of a child and what it waited for."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        if shown:
            with open(shown) as f:
                print(f.read()[-2000:], file=sys.stderr)
        sys.exit("bench: %s failed with %d" % (argv[0], proc.returncode))
    return elapsed, usage.ru_maxrss / 1024


def stage_times(invoke, env):
    """Runs kelp-invoke once, stamping each event line as it arrives."""
    proc = subprocess.Popen([invoke, "install", '{"launch":false}'], env=env, stdout=subprocess.PIPE, text=True)
    stamps, last_download, events = {}, None, 0
    start = time.monotonic()
    for line in proc.stdout:
        now = time.monotonic() - start
        msg = json.loads(line)
        if "event" in msg:
            events += 1
            stage = msg["payload"]["stage"]
            if stage == "download":
                last_download = now
            stamps.setdefault(stage, now)
        else:
            stamps["end"] = now
            stamps["result"] = msg
    proc.wait()
    return stamps, last_download, events


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="kelp-bench-")
    os.makedirs(work, exist_ok=True)
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    nginx = None
    try:
        log("work folder", work)
        pub, key = os.path.join(work, "bench.pub"), os.path.join(work, "bench.key")
        if not os.path.exists(key):  # kept with the work folder: its archive is signed with it
            run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", key], stdout=subprocess.DEVNULL)
        public_key = subprocess.check_output([os.path.join(ROOT, "scripts/make-release"), "--print-public-key", pub],
                                             text=True).strip()

        build = os.path.join(ROOT, "build-bench")
        log("building kelp-invoke with the benchmark key in", build)
        run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DKELP_BUILD_TESTS=OFF",
             "-DKELP_RELEASE_PUBLIC_KEY=" + public_key], stdout=subprocess.DEVNULL)
        # The plist reader stand-in too: the complete-app check runs it.
        run(["cmake", "--build", build, "-j2", "--target", "kelp-invoke", "kelp-plutil"],
            stdout=subprocess.DEVNULL)
        invoke = os.path.join(build, "bin", "kelp-invoke")

        app = os.path.join(work, "src", "Kelp Studio.app")
        if not os.path.isdir(app):
            log("generating the bundle")
            files = make_bundle(app)
            log("bundle: %d resource files" % files)
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        archive = os.path.join(www, "kelp-studio-1.0.0.tar.gz")
        if not os.path.exists(archive):
            log("publishing with make-release")
            run([os.path.join(ROOT, "scripts/make-release"), "--bundle", app, "--version", "1.0.0",
                 "--url", "PLACEHOLDER", "--secret-key", key, "--out", www], stdout=subprocess.DEVNULL)
        with open(os.path.join(www, "latest.json")) as f:
            manifest = json.load(f)
        manifest["platforms"]["darwin-x86_64"]["url"] = base + "/kelp-studio-1.0.0.tar.gz"
        with open(os.path.join(www, "latest.json"), "w") as f:
            json.dump(manifest, f)
        size = os.path.getsize(archive)
        bundle_size = int(subprocess.check_output(["du", "-sb", app]).split()[0])
        log("bundle %.0f MiB, archive %.0f MiB" % (bundle_size / MiB, size / MiB))
        nginx = start_nginx(work, www, port)

        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, KELP_STUDIO_INSTALLER_MANIFEST=base + "/latest.json", TMPDIR=tmp)
        pipeline = """set -e
curl -s -o "$W/a.tar.gz" "$URL"
minisign -Vm "$W/a.tar.gz" -x "$W/a.sig" -p "$PUB" -q
mkdir "$W/x"
tar -xzf "$W/a.tar.gz" -C "$W/x"
mkdir -p "$DEST"
cp -a "$W/x/Kelp Studio.app" "$DEST/"
rm -rf "$W/x" "$W/a.tar.gz"
"""
        with open(os.path.join(work, "a.sig"), "wb") as f:
            import base64
            f.write(base64.b64decode(manifest["platforms"]["darwin-x86_64"]["signature"]))

        ours, theirs = [], []
        for i in range(args.runs):
            for kind in ("ours", "pipeline") if i % 2 == 0 else ("pipeline", "ours"):
                dest = os.path.join(work, "dest-%s-%d" % (kind, i))
                if kind == "ours":
                    e = dict(env, KELP_STUDIO_INSTALLER_DIR=dest)
                    with open(os.path.join(work, "invoke.out"), "w") as out:
                        t, rss = timed([invoke, "install", '{"launch":false}'], env=e, stdout=out,
                                       shown=os.path.join(work, "invoke.out"))
                    ours.append((t, rss))
                else:
                    e = dict(os.environ, W=work, URL=base + "/kelp-studio-1.0.0.tar.gz", PUB=pub, DEST=dest)
                    t, rss = timed(["bash", "-c", pipeline], env=e)
                    theirs.append((t, rss))
                log("run %d %-8s %.2f s, peak %.0f MiB" % (i + 1, kind, t, rss))
                shutil.rmtree(dest)

        e = dict(env, KELP_STUDIO_INSTALLER_DIR=os.path.join(work, "dest-stages"))
        stamps, last_download, events = stage_times(invoke, e)
        shutil.rmtree(os.path.join(work, "dest-stages"), ignore_errors=True)

        log("signing a 510 MiB archive for the signature-check timing")
        big = os.path.join(www, "big.bin")
        rng = random.Random(7)
        with open(big, "wb") as f:
            for _ in range(510):
                f.write(rng.randbytes(MiB))
        run(["minisign", "-S", "-s", key, "-m", big, "-x", big + ".minisig"], stdout=subprocess.DEVNULL)
        import base64
        with open(big + ".minisig", "rb") as f:
            sig = base64.b64encode(f.read()).decode()
        with open(os.path.join(www, "big.json"), "w") as f:
            json.dump({"version": "big", "platforms": {"darwin-x86_64": {"signature": sig, "url": base + "/big.bin"}}}, f)
        e = dict(env, KELP_STUDIO_INSTALLER_MANIFEST=base + "/big.json",
                 KELP_STUDIO_INSTALLER_DIR=os.path.join(work, "dest-big"))
        big_stamps, big_last, _ = stage_times(invoke, e)
        os.remove(big)

        t_ours = [t for t, _ in ours]
        t_pipe = [t for t, _ in theirs]
        print()
        print("archive            %.0f MiB (bundle %.0f MiB)" % (size / MiB, bundle_size / MiB))
        print("kelp-invoke        median %.2f s  min %.2f s  peak RSS %.0f MiB (limit archive + 32 = %.0f MiB)" %
              (statistics.median(t_ours), min(t_ours), max(r for _, r in ours), size / MiB + 32))
        print("pipeline           median %.2f s  min %.2f s" % (statistics.median(t_pipe), min(t_pipe)))
        print("ratio              %.2f (median/median; target at most 0.60)" %
              (statistics.median(t_ours) / statistics.median(t_pipe)))
        print("stages             download ends %.2f s, verify done %.3f s later, unpack+place %.2f s, %d events" %
              (last_download, stamps["install"] - last_download, stamps["done"] - stamps["install"], events))
        print("510 MiB signature  checked %.3f s after the download ended (target under 1.0 s); result %s" %
              (big_stamps["install"] - big_last, json.dumps(big_stamps.get("result"))))
    finally:
        if nginx:
            nginx.send_signal(signal.SIGTERM)
            nginx.wait()
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
