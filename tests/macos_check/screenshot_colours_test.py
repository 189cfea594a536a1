#!/usr/bin/env python3
"""The screenshot check of the macOS workflow (tests/e2e/screenshot_colours.py) on pictures made
here with ImageMagick: a drawing of the page in the style sheet's colours passes in each PNG form
the decoder reads; a wallpaper-like gradient, a black picture, the background without the
button's fill and a file that is no PNG each fail with their own words.

usage: screenshot_colours_test.py SOURCE_DIR WORK_DIR
"""

import os
import subprocess
import sys

# The page, drawn small: its background, a panel and a primary button in the fill gradient.
PAGE = ["-size", "280x200", "xc:#0d0e12", "-fill", "#15171d", "-draw", "rectangle 10 50 270 150",
        "(", "-size", "60x18", "gradient:#7849e6-#6a3fd6", ")", "-geometry", "+110+160", "-composite"]

# (name, ImageMagick arguments up to the output, output prefix, expected words or None to pass)
CASES = [
    ("page-rgb8", PAGE, "PNG24:", None),
    ("page-rgba8", PAGE + ["-alpha", "on"], "PNG32:", None),
    ("page-rgb16", PAGE + ["-depth", "16"], "PNG48:", None),
    ("page-palette", PAGE + ["-colors", "64"], "PNG8:", None),
    ("wallpaper", ["-size", "280x200", "gradient:#1b3a8c-#7a2f9a"], "PNG24:", "background colours"),
    ("black", ["-size", "280x200", "xc:black"], "PNG24:", "background colours"),
    ("no-fill", ["-size", "280x200", "xc:#0d0e12"], "PNG24:", "primary button's fill"),
]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, work = sys.argv[1:]
    os.makedirs(work, exist_ok=True)
    check = os.path.join(source, "tests", "e2e", "screenshot_colours.py")
    failures = []
    runs = []
    for name, args, form, expected in CASES:
        png = os.path.join(work, name + ".png")
        subprocess.run(["convert"] + args + [form + png], check=True)
        runs.append((name, png, expected))
    not_png = os.path.join(work, "not-a-png.png")
    with open(not_png, "w") as f:
        f.write("text\n")
    runs.append(("not-a-png", not_png, "cannot be read"))
    for name, png, expected in runs:
        done = subprocess.run([sys.executable, check, png], capture_output=True, text=True)
        said = done.stdout.strip()
        if expected is None and (done.returncode != 0 or not said.endswith("shows the page")):
            failures.append("%s: expected to pass, got %d: %s" % (name, done.returncode, said + done.stderr))
        if expected is not None and (done.returncode != 1 or "FAILED" not in said or expected not in said):
            failures.append("%s: expected a failure saying %r, got %d: %s"
                            % (name, expected, done.returncode, said + done.stderr))
        print(said)
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
