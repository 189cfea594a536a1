#!/usr/bin/env python3
"""check_layers_test.py REPO: scripts/check-layers passes a copy of REPO's sources and fails each
planted fault for its own reason: a finding (status 1) for what the house forbids, status 2 when
the check cannot be made (its tools fail, or it finds nothing to check)."""
import pathlib
import shutil
import sys
import tempfile

from planted import Expect, fake_tool
from planted import run as run_check

REPO = pathlib.Path(sys.argv[1]).resolve()
CHECK = REPO / "scripts" / "check-layers"

# (what, file, line appended, expected status, expected words)
PLANTED = [
    ("an include that points up", "src/core/error.cpp", '#include "install/placement.hpp"', 1,
     'src/core/error.cpp: includes "install/placement.hpp", which is not below it'),
    ("a circle: the shell includes the app above it", "src/shell/bridge.cpp", '#include "app/run.hpp"', 1,
     'src/shell/bridge.cpp: includes "app/run.hpp", which is not below it'),
    ("the portable shell reaching into a backend", "src/shell/assets.cpp", '#include "shell/gtk/app.hpp"', 1,
     'includes "shell/gtk/app.hpp", which is not below it'),
    ("a backend reaching into the other", "src/shell/gtk/app.cpp", '#include "shell/cocoa/app.hpp"', 1,
     'includes "shell/cocoa/app.hpp", which is not below it'),
    ("a circle between two headers of the shell", "src/shell/assets.hpp", '#include "shell/app_config.hpp"', 1,
     "the includes go round in a circle"),
    ("a circle between two headers of install", "src/install/archive_buffer.hpp", '#include "install/unpack.hpp"', 1,
     "the includes go round in a circle"),
    ("an include without a folder", "src/core/text.cpp", '#include "text.hpp"', 1,
     "src/core/text.cpp: include without a folder: text.hpp"),
    ("a toolkit header outside the backends", "src/install/launch.cpp", "#include <gtk/gtk.h>", 1,
     "src/install/launch.cpp: a toolkit header outside src/shell/gtk and src/shell/cocoa"),
    ("AppKit beyond NSRunningApplication", "src/release/running_app_macos.mm", "#import <AppKit/NSWindow.h>", 1,
     "src/release/running_app_macos.mm: a toolkit header outside"),
    ("the backend contract outside its users", "src/app/command_handler.cpp", '#include "shell/backend.hpp"', 1,
     'src/app/command_handler.cpp: includes "shell/backend.hpp", which only the backends'),
    ("the standard stop-token family", "src/core/task_runtime.cpp", "using Worker = std::" + "jthread;", 1,
     "the standard stop-token family or std::" + "jthread"),
    ("JSON written below the app", "src/install/launch.cpp", "#include <nlohmann/json.hpp>", 1,
     "release and install write no JSON"),
    ("the product's name in the shell", "src/shell/bridge.cpp", "// Shown as Kelp Studio Installer.", 1,
     "src/shell names this product"),
    ("the installed app's name in a backend", "src/shell/gtk/app.cpp", "// Quits kelp-studio first.", 1,
     "src/shell names this product"),
    ("the product's origin", "src/shell/page_origin.cpp", 'const char* START = "kelp://localhost/index.html";', 1,
     "src/shell names this product"),
    ("the product's scheme", "src/shell/policy.cpp", 'const char* SCHEME = "kelp";', 1,
     "src/shell names this product"),
    ("the product's bundle identifier", "src/shell/cocoa/app.mm", "// com.brindle.kelp-studio-installer", 1,
     "src/shell names this product"),
    ("the product's author", "src/shell/CMakeLists.txt", "# Maren Holt", 1, "src/shell names this product"),
    ("what the product is", "src/shell/app_core.cpp", "// The installer's own key.", 1,
     "src/shell names this product"),
]


def copy_tree(into):
    shutil.copytree(REPO / "src", into / "src")
    for folder in ("tests", "bench", "fuzz", "tools"):
        (into / folder).mkdir()


def run(tree, path=None):
    return run_check(CHECK, tree, path)


def main():
    expect = Expect()

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        clean = tmp / "clean"
        copy_tree(clean)
        expect("the tree as it is", run(clean), 0, "layers: every include points down")

        for n, (what, file, line, status, words) in enumerate(PLANTED):
            tree = tmp / f"planted{n}"
            copy_tree(tree)
            with open(tree / file, "a") as f:
                f.write("\n" + line + "\n")
            expect(what, run(tree), status, words)

        # What the check cannot judge fails it too.
        def without(what, *paths):
            tree = tmp / what.replace(" ", "-")
            copy_tree(tree)
            for p in paths:
                target = tree / p
                if target.is_dir():
                    shutil.rmtree(target)
                else:
                    target.unlink()
            return tree

        expect("no tree", run(tmp / "absent"), 2, "no tree at")
        expect("no src folder", run(without("no src folder", "src")), 2, "cannot list the sources under src/")
        empty = without("no sources", "src")
        (empty / "src").mkdir()
        expect("no sources", run(empty), 2, "no sources under src/")
        expect("a folder the searches read is missing", run(without("no bench", "bench")), 2,
               "cannot search src, tests, bench, fuzz and tools")
        blank = without("identity moved", "src/app/app_config.cpp")
        (blank / "src/app/app_config.cpp").write_text("// moved\n")
        expect("the product's identity not where the check reads it", run(blank), 2,
               "no product name, bundle identifier, author and app scheme found")
        expect("grep fails", run(clean, fake_tool(tmp / "grep-fails", "grep", 2)), 2, "cannot read src/")
        expect("grep finds nothing", run(clean, fake_tool(tmp / "grep-finds-nothing", "grep", 1)), 2,
               "no includes found under src/")
        expect("tsort fails", run(clean, fake_tool(tmp / "tsort-fails", "tsort", 3)), 2, "tsort failed (status 3)")
        expect("find fails", run(clean, fake_tool(tmp / "find-fails", "find", 1)), 2,
               "cannot list the sources under src/")

    return expect.result()


if __name__ == "__main__":
    sys.exit(main())
