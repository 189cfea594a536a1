#!/usr/bin/env python3
"""Resident memory of the idle installer, all its processes (UI, web, network), on the ready
screen under Xvfb.

usage: dbus-run-session -- bench/idle_memory.py [--installer build/bin/kelp-studio-installer] [--settle 5]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

from common import ROOT, command_name, harness, memory_kib, process_tree, static_release_server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", default=os.path.join(ROOT, "build", "bin", "kelp-studio-installer"))
    parser.add_argument("--settle", type=float, default=5.0, help="seconds idle on the ready screen")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp, harness.Xvfb() as display, static_release_server() as server:
        env = dict(os.environ, DISPLAY=display.display, NO_AT_BRIDGE="1",
                   KELP_STUDIO_INSTALLER_MANIFEST=server.manifest_url,
                   KELP_STUDIO_INSTALLER_DIR=os.path.join(tmp, "Applications"))
        with harness.process_group([args.installer], env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL) as proc:
            window = harness.find_window(env, proc)
            harness.wait_for(lambda: harness.is_accent(harness.pixel(env, window, *harness.PRIMARY_BUTTON)),
                             30, "the ready screen")
            time.sleep(args.settle)
            total_rss = total_pss = 0
            for pid in process_tree(proc.pid):
                rss, pss = memory_kib(pid)
                if rss == 0:
                    continue
                total_rss += rss
                total_pss += pss
                print(f"{pid:8} {command_name(pid):24} rss {rss / 1024:7.1f} MiB  pss {pss / 1024:7.1f} MiB")
            print(f"total rss {total_rss / 1024:.1f} MiB, pss {total_pss / 1024:.1f} MiB "
                  "(pss counts shared pages once)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
