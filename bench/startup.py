#!/usr/bin/env python3
"""Time from process start to the first painted page under Xvfb, median of N runs, for the
installer and for a bare WebKitGTK window that loads a one-line page from memory (the floor).

usage: dbus-run-session -- bench/startup.py [--installer build/bin/kelp-studio-installer] [--runs 10]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from common import ROOT, harness, static_release_server
from xpixel import Screen

# Both windows are 560x400 and centred on a 1280x800 screen, so at (360, 200).
ORIGIN = (360, 200)
INSTALLER_PROBE = (19, 18)  # the title bar's mark: drawn once the page and its style sheet are
FLOOR_PROBE = (280, 200)    # the floor page's background


def build_floor(out_dir):
    exe = os.path.join(out_dir, "first_paint_floor")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["g++", "-O2", "-o", exe, os.path.join(ROOT, "bench", "first_paint_floor.cpp"), *flags],
                   check=True)
    return exe


def time_first_paint(args, env, screen, probe, timeout=20):
    x, y = ORIGIN[0] + probe[0], ORIGIN[1] + probe[1]
    started = time.monotonic()
    with harness.process_group(args, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        while time.monotonic() - started < timeout:
            if harness.is_accent(screen.pixel(x, y)):
                return time.monotonic() - started
            time.sleep(0.002)
    raise RuntimeError(f"{args[0]} painted nothing in {timeout} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", default=os.path.join(ROOT, "build", "bin", "kelp-studio-installer"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp, harness.Xvfb() as display, static_release_server() as server:
        floor = build_floor(tmp)
        env = dict(os.environ, DISPLAY=display.display, NO_AT_BRIDGE="1",
                   KELP_STUDIO_INSTALLER_MANIFEST=server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=os.path.join(tmp, "Applications"))
        screen = Screen(display.display)
        times = {"floor": [], "installer": []}
        # Alternate the two so that a slow moment of the machine hits both alike; one warm-up each.
        for i in range(args.runs + 1):
            for name, exe, probe in (("floor", floor, FLOOR_PROBE), ("installer", args.installer, INSTALLER_PROBE)):
                t = time_first_paint([exe], env, screen, probe)
                if i > 0:
                    times[name].append(t)
                time.sleep(0.3)
        screen.close()
    floor_median = statistics.median(times["floor"])
    installer_median = statistics.median(times["installer"])
    for name in ("floor", "installer"):
        print(f"{name:9} median {statistics.median(times[name]) * 1000:6.0f} ms  "
              f"runs {' '.join(f'{t * 1000:.0f}' for t in times[name])}")
    print(f"ratio installer/floor {installer_median / floor_median:.2f} (target at most 1.15)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
