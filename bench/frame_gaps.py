#!/usr/bin/env python3
"""The page's responsiveness while a large install streams its progress events: the gaps
between requestAnimationFrame callbacks, recorded in the page of the automation test build
from the press of Install to the done screen.

usage: dbus-run-session -- bench/frame_gaps.py --automation build/bin/kelp-studio-installer-automation \
           --secret-key build/tests/e2e/release.key [--mib 300]
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from common import ROOT, harness

import sample_app  # noqa: E402  (tests/e2e, put on the path by common)
import webdriver as wd  # noqa: E402

RECORDER = """
window.__gaps = [];
let last = performance.now();
const tick = (t) => { window.__gaps.push([t, t - last]); last = t; requestAnimationFrame(tick); };
requestAnimationFrame(tick);
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--automation", default=os.path.join(ROOT, "build", "bin", "kelp-studio-installer-automation"))
    parser.add_argument("--secret-key", default=os.path.join(ROOT, "build", "tests", "e2e", "release.key"))
    parser.add_argument("--mib", type=int, default=300)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp, harness.Xvfb() as display, harness.ReleaseServer() as server:
        print(f"making a {args.mib} MiB release ...", flush=True)
        app = sample_app.make_sample_app(os.path.join(tmp, "src"), "1.0.0", payload_mib=args.mib)
        harness.publish(os.path.join(ROOT, "scripts", "make-release"), app, "1.0.0", "", server.base_url,
                        args.secret_key, os.path.join(tmp, "release"))
        server.load(os.path.join(tmp, "release"))
        print(f"archive {len(server.archive) / 1048576:.0f} MiB", flush=True)
        env = dict(os.environ, DISPLAY=display.display, NO_AT_BRIDGE="1",
                   KELP_STUDIO_INSTALLER_MANIFEST=server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=os.path.join(tmp, "Applications"))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with harness.process_group(["WebKitWebDriver", f"--port={port}"], env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL):
            wd.wait_for_driver(port)
            session = wd.Session(port, args.automation)
            try:
                session.wait_text("#go", lambda t: t == "Install", timeout=30)
                session.click("#launch")
                session.execute(RECORDER)
                started = time.monotonic()
                session.click("#go")
                session.wait_text("h1", lambda t: t.endswith("is installed"), timeout=600)
                elapsed = time.monotonic() - started
                gaps = session.execute("return window.__gaps")
            finally:
                session.close()
    values = [g for _, g in gaps[1:]]
    over = [g for g in values if g > 100]
    print(f"install took {elapsed:.1f} s; {len(values)} frames")
    print(f"frame gap median {statistics.median(values):.1f} ms, p99 "
          f"{sorted(values)[int(len(values) * 0.99) - 1]:.1f} ms, max {max(values):.1f} ms; "
          f"{len(over)} gaps over 100 ms")
    return 0 if not over else 1


if __name__ == "__main__":
    sys.exit(main())
