#!/usr/bin/env python3
"""The demo without a display: runs the installer under Xvfb, presses Install with a real
pointer click, saves a screenshot of each screen it passes and lists what was installed.
Reads KELP_STUDIO_INSTALLER_MANIFEST and KELP_STUDIO_INSTALLER_DIR from the environment.

usage: dbus-run-session -- demo_headless.py --installer PROGRAM --shots DIR
Exit status 0 when the done screen appeared and the bundle is installed.
"""

import argparse
import os
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

OK_GREEN = lambda rgb: rgb[1] > 190 and rgb[0] < 160 and rgb[2] < 170  # noqa: E731  the done screen's disc


def column_has(env, window, rx, ry0, ry1, predicate):
    return any(predicate(rgb) for rgb in h.region(env, window, rx, ry0, 1, ry1 - ry0))


def describe(bundle):
    lines = []
    for dirpath, dirnames, filenames in os.walk(bundle):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, os.path.dirname(bundle))
            if stat.S_ISLNK(st.st_mode):
                lines.append(f"  {stat.filemode(st.st_mode)}  {rel} -> {os.readlink(path)}")
            elif stat.S_ISREG(st.st_mode):
                lines.append(f"  {stat.filemode(st.st_mode)}  {rel}  ({st.st_size} bytes)")
            else:
                lines.append(f"  {stat.filemode(st.st_mode)}  {rel}/")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    bundle = os.path.join(os.environ["KELP_STUDIO_INSTALLER_DIR"], h.BUNDLE)
    shots = []

    with h.Xvfb() as display:
        env = dict(os.environ, DISPLAY=display.display, NO_AT_BRIDGE="1")

        def shot(name):
            path = os.path.join(args.shots, name + ".png")
            h.screenshot(env, path)
            shots.append(path)

        with h.process_group([args.installer], env) as proc:
            window = h.find_window(env, proc)
            # The first page: as soon as the title bar's mark is drawn (usually the checking screen).
            h.wait_for(lambda: h.is_accent(h.pixel(env, window, 19, 18)), 60, "the page")
            shot("1-start")
            h.wait_for(lambda: h.is_accent(h.pixel(env, window, *h.PRIMARY_BUTTON)), 60, "the ready screen")
            h.wait_settled(env, window)
            shot("2-ready")
            h.click(env, window, *h.PRIMARY_BUTTON)
            # The progress screen has no button where the ready screen had its own (a fast install
            # may be done already).
            h.wait_for(lambda: not h.is_accent(h.pixel(env, window, *h.PRIMARY_BUTTON))
                       or column_has(env, window, 280, 60, 300, OK_GREEN), 30, "the progress screen")
            shot("3-progress-1")
            outcome = None
            progress_shots = 1
            end = time.monotonic() + 300
            while time.monotonic() < end and outcome is None:
                if column_has(env, window, 280, 60, 300, OK_GREEN):
                    outcome = "done"
                elif h.is_accent(h.pixel(env, window, *h.PRIMARY_BUTTON)) and progress_shots:
                    outcome = "error"
                elif progress_shots < 3:
                    progress_shots += 1
                    shot(f"3-progress-{progress_shots}")
                    if column_has(env, window, 280, 60, 300, OK_GREEN):
                        # The done screen came while the shot was taken: it is not a progress shot.
                        os.remove(shots.pop())
                time.sleep(0.15)
            if outcome:
                h.wait_settled(env, window)
            shot("4-" + (outcome or "timeout"))
            h.click(env, window, *h.CLOSE_BUTTON)
            try:
                status = proc.wait(10)
            except subprocess.TimeoutExpired:
                status = None

    print("demo: screenshots")
    for path in shots:
        print("  " + path)
    if outcome != "done" or not os.path.isdir(bundle):
        print(f"demo: the installation did not finish ({outcome or 'no result in time'})", file=sys.stderr)
        return 1
    print(f"demo: installed {bundle}")
    print(describe(bundle))
    print(f"demo: the installer exited with status {status} after its close button")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
