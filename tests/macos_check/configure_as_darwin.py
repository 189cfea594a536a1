#!/usr/bin/env python3
"""Configures and generates the tree as CMake would on macOS (Darwin), with the tests on (and
the smoke program of the test build) and off (the packaging build), and fails on any CMake
error. The compiler checks are skipped (the Linux compilers cannot take -arch) and the thread,
GoogleTest and zlib answers are given (a Mac finds zlib in its SDK); nothing is built. Then checks that every .mm file under src/
is compiled, as Objective-C++ with ARC, that every unit test is built unless configuring said
why it is left out on macOS, that the bundle carries the drawn icon, and that the link lines
of the programs name every framework their Objective-C++ uses, and the Objective-C runtime.

Then plants faults, each of which must stop configuring or fail the link-line check with its
own message: `-framework WebKit` or `-framework CFNetwork` dropped (in a copy of the tree), a
curl older than the floor, and macOS's own curl (an SDK's stub).

usage: configure_as_darwin.py SOURCE_DIR WORK_DIR
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys


def darwin_command(source, build, roots, extra):
    return ["cmake", "-S", source, "-B", build,
            "-DCMAKE_SYSTEM_NAME=Darwin",
            "-DCMAKE_C_COMPILER_WORKS=1", "-DCMAKE_CXX_COMPILER_WORKS=1",
            "-DCMAKE_OBJCXX_COMPILER_WORKS=1", "-DCMAKE_HAVE_LIBC_PTHREAD=1",
            "-DCMAKE_INSTALL_NAME_TOOL=/bin/true",
            "-DCMAKE_OSX_DEPLOYMENT_TARGET=11.0", "-DCMAKE_OSX_ARCHITECTURES=x86_64",
            "-DGTest_DIR=/usr/lib/x86_64-linux-gnu/cmake/GTest",
            "-DZLIB_LIBRARY=/usr/lib/x86_64-linux-gnu/libz.so",
            "-DKELP_ROOT_CERTIFICATES=" + roots] + extra


def configure(source, build, roots, extra, quiet=False):
    shutil.rmtree(build, ignore_errors=True)
    done = subprocess.run(darwin_command(source, build, roots, extra), capture_output=True, text=True)
    out = done.stdout + done.stderr
    if done.returncode != 0 or "CMake Error" in out:
        print(out)
        return "cmake ended with status %d or reported an error" % done.returncode, ""
    skipped = [line for line in out.splitlines() if "Left out on macOS" in line]
    if not quiet:
        print("\n".join(skipped))
    return None, "\n".join(skipped)


def objcxx_problems(source, build, every_file):
    """.mm files compiled with -x objective-c++ and -fobjc-arc; with every_file, all of src/."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    compiled = {}
    for e in entries:
        if e["file"].endswith(".mm"):
            compiled[os.path.relpath(os.path.realpath(e["file"]), os.path.realpath(source))] = e["command"]
    wanted = set()
    for folder, _, files in os.walk(os.path.join(source, "src")):
        wanted.update(os.path.relpath(os.path.join(folder, n), source) for n in files if n.endswith(".mm"))
    problems = ["%s is not compiled" % m for m in sorted(wanted - set(compiled))] if every_file else []
    for name, command in sorted(compiled.items()):
        words = command.split()
        pairs = list(zip(words, words[1:]))
        if ("-x", "objective-c++") not in pairs:
            problems.append("%s is not compiled as Objective-C++: %s" % (name, command))
        if "-fobjc-arc" not in words:
            problems.append("%s is compiled without ARC: %s" % (name, command))
    return problems


def unit_tests_problems(source, build, skipped):
    """Each tests/unit/*_test.cpp is compiled, or named where configuring left tests out."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        compiled = {os.path.basename(e["file"]) for e in json.load(f)}
    problems = []
    for name in sorted(os.listdir(os.path.join(source, "tests", "unit"))):
        if name.endswith("_test.cpp") and name not in compiled and name[:-4] not in skipped:
            problems.append("tests/unit/%s is neither built nor said to be left out" % name)
    return problems


def bundle_gets_icon(build):
    """The installer's build rules copy the drawn icon into the bundle's resources."""
    target = "Kelp Studio Installer.app/Contents/Resources/AppIcon.icns"
    for folder, _, files in os.walk(os.path.join(build, "src")):
        for n in files:
            if n == "build.make":
                with open(os.path.join(folder, n), errors="replace") as f:
                    if target.replace(" ", "\\ ") in f.read():
                        return True
    return False


# What a source uses, told by its text, and what its program's link line must then name.
# NSArray, NSDictionary and NSURL are toll-free bridged: their classes live in CoreFoundation.
USES = [
    ("objc", re.compile(r"@(?:interface|implementation|autoreleasepool|available)|\[\w+ \w+")),
    ("Foundation", re.compile(r"#import <(?:Foundation|Cocoa)/")),
    ("AppKit", re.compile(r"#import <(?:AppKit|Cocoa)/")),
    ("WebKit", re.compile(r"#import <WebKit/|\bWK[A-Z]\w+")),
    ("CFNetwork", re.compile(r"#import <CFNetwork/|\bCFNetwork\w*\(|\bkCFNetwork\w+")),
    ("CoreFoundation", re.compile(r"#import <CoreFoundation/|\bCF(?!Bridging|Network)[A-Z]\w*\(|"
                                  r"\bNS(?:Mutable)?(?:Array|Dictionary|URL)\b")),
    ("CoreGraphics", re.compile(r"#import <CoreGraphics/|\bCG(?!Float\b|PointMake|SizeMake|RectMake)"
                                r"[A-Z]\w*\(")),
]


def link_names(words):
    """The frameworks, and "objc" for the runtime, that one link line names."""
    names = {b for a, b in zip(words, words[1:]) if a == "-framework"}
    if "-lobjc" in words or "-fobjc-link-runtime" in words:
        names.add("objc")
    if "Cocoa" in names:
        names |= {"AppKit", "Foundation"}
    return names


def sources_linked(build, link_txt, objects_to_sources):
    """The sources whose objects reach a program: its own and those of the static libraries."""
    folder = os.path.dirname(os.path.dirname(os.path.dirname(link_txt)))
    with open(link_txt) as f:
        words = shlex.split(f.read())
    found = set()
    for w in words:
        path = os.path.normpath(os.path.join(folder, w))
        if w.endswith(".o"):
            found.add(objects_to_sources.get(path))
        elif w.endswith(".a") and os.path.basename(w).startswith("lib"):
            lib = os.path.basename(w)[3:-2]
            archive = os.path.join(os.path.dirname(path), "CMakeFiles", lib + ".dir", "link.txt")
            if os.path.exists(archive):
                with open(archive) as f:
                    for line in f:
                        for o in shlex.split(line):
                            if o.endswith(".o"):
                                found.add(objects_to_sources.get(
                                    os.path.normpath(os.path.join(os.path.dirname(path), o))))
    found.discard(None)
    return words, found


def link_problems(source, build):
    """Each program's link line names what the platform sources linked into it use."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    objects_to_sources = {}
    for e in entries:
        words = e["command"].split()
        if "-o" in words:
            obj = os.path.normpath(os.path.join(e["directory"], words[words.index("-o") + 1]))
            objects_to_sources[obj] = e["file"]
    programs = {"kelp-invoke": "src/CMakeFiles/kelp-invoke.dir/link.txt",
                "kelp-studio-installer": "src/CMakeFiles/kelp-studio-installer.dir/link.txt",
                "kelp-cocoa-smoke": "tests/e2e/CMakeFiles/kelp-cocoa-smoke.dir/link.txt"}
    problems = []
    for program, rel in programs.items():
        link_txt = os.path.join(build, rel)
        if not os.path.exists(link_txt):
            if program != "kelp-cocoa-smoke":
                problems.append("%s has no link line (%s)" % (program, rel))
            continue
        words, files = sources_linked(build, link_txt, objects_to_sources)
        named = link_names(words)
        for file in sorted(files):
            if not (file.endswith(".mm") or file.endswith("_macos.cpp")):
                continue
            with open(file, errors="replace") as f:
                text = f.read()
            for name, pattern in USES:
                hit = pattern.search(text)
                if hit and name not in named:
                    what = "-lobjc (or -fobjc-link-runtime)" if name == "objc" else "-framework " + name
                    problems.append("%s: %s uses %s (%s) but the link line names no %s"
                                    % (program, os.path.relpath(file, source), name, hit.group(0), what))
        if not files:
            problems.append("%s: no sources found behind its link line" % program)
    return problems


# With two architectures CMake asks the SDK for a sysroot per architecture, unless the SDK is
# named "macosx" (one SDK for every Mac architecture). There is no SDK here to ask.
NO_ARCH_SYSROOTS = "-DCMAKE_OSX_SYSROOT=macosx"


def both_archs_problems(build):
    """Every compile of a universal configure makes both slices."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    problems = []
    for e in entries:
        words = e["command"].split()
        archs = sorted(b for a, b in zip(words, words[1:]) if a == "-arch")
        if archs != ["arm64", "x86_64"]:
            problems.append("%s is compiled for %s, not x86_64 and arm64" % (e["file"], archs))
    return problems[:5] + (["... and %d more" % (len(problems) - 5)] if len(problems) > 5 else []) \
        if entries else ["no compile commands"]


# The architecture rule: (case, architectures, with a Homebrew on PATH, vcpkg's toolchain in use,
# words the refusal must carry or None for a configure that succeeds). The host here is x86_64.
ARCH_CASES = [
    ("arm64 alone", "arm64", False, False, None),
    ("i386", "i386", False, False, "is for x86_64, arm64 or both"),
    ("x86_64 twice", "x86_64;x86_64", False, False, "is for x86_64, arm64 or both"),
    ("Homebrew, the host's architecture", "x86_64", True, False, None),
    ("Homebrew, both architectures", "x86_64;arm64", True, False,
     "a build with Homebrew's libraries is for this Mac's architecture only"),
    ("Homebrew beside vcpkg, both architectures", "x86_64;arm64", True, True, None),
]


def arch_rule_problems(source, work, roots):
    """Each case of ARCH_CASES configures or stops as it says; vcpkg's build never asks Homebrew."""
    problems = []
    bin_dir = os.path.join(work, "fake-brew", "bin")
    os.makedirs(bin_dir, exist_ok=True)
    log = os.path.join(work, "fake-brew", "calls")
    brew = os.path.join(bin_dir, "brew")
    with open(brew, "w") as f:
        f.write('#!/bin/sh\necho "$@" >> "%s"\necho /nonexistent/homebrew/opt/"$2"\n' % log)
    os.chmod(brew, 0o755)
    for name, archs, with_brew, vcpkg, refusal in ARCH_CASES:
        if os.path.exists(log):
            os.remove(log)
        build = os.path.join(work, "arch-" + name.replace(" ", "-").replace(",", ""))
        extra = ["-DKELP_BUILD_TESTS=OFF", "-DCMAKE_OSX_ARCHITECTURES=" + archs, NO_ARCH_SYSROOTS]
        if vcpkg:
            extra.append("-DVCPKG_TOOLCHAIN=ON")  # what vcpkg's toolchain file sets
        env = dict(os.environ)
        if with_brew:
            env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        shutil.rmtree(build, ignore_errors=True)
        done = subprocess.run(darwin_command(source, build, roots, extra), capture_output=True,
                              text=True, env=env)
        out = " ".join((done.stdout + done.stderr).split())
        if refusal is None and (done.returncode != 0 or "CMake Error" in out):
            problems.append("architectures %s (%s): configuring failed:\n%s" % (archs, name, out[-1500:]))
        elif refusal is not None and (done.returncode == 0 or refusal not in out):
            problems.append("architectures %s (%s): configuring did not stop saying %r:\n%s"
                            % (archs, name, refusal, out[-1500:]))
        elif vcpkg and os.path.exists(log):
            problems.append("architectures %s (%s): a vcpkg build asked Homebrew: %s"
                            % (archs, name, open(log).read().strip()))
        elif with_brew and not vcpkg and refusal is None and not os.path.exists(log):
            problems.append("architectures %s (%s): the Homebrew build never asked brew" % (archs, name))
        else:
            print("arch rule %s: %s" % (name, "refused" if refusal else "configured"))
    return problems


def planted_tree(source, work, name, edits):
    """A copy of the tree with each (file, text, replacement) applied; the text must be there."""
    tree = os.path.join(work, name, "tree")
    shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    def left_out(folder, names):
        # Build folders at the top only: src/shell/builder.cpp is a source.
        top = os.path.samefile(folder, source)
        return [n for n in names if n in (".git", "node_modules")
                or (top and (n.startswith("build") or n.startswith("dist")))]
    shutil.copytree(source, tree, ignore=left_out)
    for rel, old, new in edits:
        path = os.path.join(tree, rel)
        with open(path) as f:
            text = f.read()
        if old not in text:
            return None, "%s no longer holds %r: the plant needs updating" % (rel, old)
        with open(path, "w") as f:
            f.write(text.replace(old, new, 1))
    return tree, None


def fake_curl(root, version, library):
    """A curl install with only what configuring reads: the headers and a library file."""
    include = os.path.join(root, "usr", "include")
    os.makedirs(os.path.join(include, "curl"), exist_ok=True)
    with open(os.path.join(include, "curl", "curlver.h"), "w") as f:
        f.write('#define LIBCURL_VERSION "%s"\n' % version)
    with open(os.path.join(include, "curl", "curl.h"), "w") as f:
        f.write('#include "curlver.h"\n')
    lib = os.path.join(root, "usr", "lib", library)
    os.makedirs(os.path.dirname(lib), exist_ok=True)
    open(lib, "w").close()
    return ["-DCURL_NO_CURL_CMAKE=ON", "-DCURL_INCLUDE_DIR=" + include, "-DCURL_LIBRARY=" + lib]


# The curl rule at its edges, through the function configuring uses: version, library, macOS?,
# and the words the refusal must carry (none: accepted).
CURL_CASES = [
    ("7.85.0", "/usr/local/opt/curl/lib/libcurl.4.dylib", True, None),
    ("8.11.1", "/opt/vcpkg/installed/x64-osx-11/lib/libcurl.a", True, None),
    ("7.84.0", "/usr/local/opt/curl/lib/libcurl.4.dylib", True, "needs 7.85.0 or later"),
    ("7.64.1", "/usr/lib/libcurl.4.dylib", True, "needs 7.85.0 or later"),
    ("8.7.1", "/usr/lib/libcurl.4.dylib", True, "the system's libcurl"),
    ("8.7.1", "/Library/Developer/CommandLineTools/SDKs/MacOSX.sdk/usr/lib/libcurl.tbd", True,
     "the system's libcurl"),
    ("7.88.1", "/usr/lib/x86_64-linux-gnu/libcurl.so", False, None),
    ("", "/usr/local/lib/libcurl.dylib", True, "could not be read"),
]


def curl_rule_problems(source, work):
    script = os.path.join(work, "curl_rule.cmake")
    # Only the function: the rest of the file needs a project.
    lines = []
    with open(os.path.join(source, "cmake", "curl.cmake")) as f:
        text = f.read()
    lines.append(text[:text.index("find_package(CURL")])
    for version, location, apple, _ in CURL_CASES:
        lines.append('set(APPLE %s)\nkelp_curl_problem("%s" "%s" p)\nmessage("[${p}]")'
                     % ("1" if apple else "0", version, location))
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    done = subprocess.run(["cmake", "-P", script], capture_output=True, text=True)
    answers = re.findall(r"^\[(.*)\]$", done.stderr, re.M)
    if done.returncode != 0 or len(answers) != len(CURL_CASES):
        return ["the curl rule did not run: " + done.stderr]
    problems = []
    for (version, location, apple, words), answer in zip(CURL_CASES, answers):
        if (words is None) != (answer == "") or (words and words not in answer):
            problems.append("curl %s at %s (macOS: %s): expected %s, got %r"
                            % (version or "?", location, apple, "acceptance" if words is None
                               else "a refusal saying %r" % words, answer))
    return problems


def plant_problems(source, work, roots):
    """Each planted fault fails, and says so in its own words."""
    problems = []
    drops = [("no-webkit", "src/shell/cocoa/CMakeLists.txt", '"-framework WebKit" objc)\n\nif',
              'objc)\n\nif', "kelp-studio-installer: src/shell/cocoa/app.mm uses WebKit"),
             ("no-cfnetwork", "src/http/CMakeLists.txt", '"-framework CFNetwork" ', "",
              "kelp-invoke: src/http/system_proxy_macos.mm uses CFNetwork")]
    for name, rel, old, new, expected in drops:
        tree, error = planted_tree(source, work, "plant-" + name, [(rel, old, new)])
        if error:
            problems.append("plant %s: %s" % (name, error))
            continue
        build = os.path.join(work, "plant-" + name, "build")
        error, _ = configure(tree, build, roots, ["-DKELP_BUILD_TESTS=OFF"], quiet=True)
        if error:
            problems.append("plant %s: %s" % (name, error))
            continue
        found = link_problems(tree, build)
        caught = [p for p in found if p.startswith(expected)]
        if not caught:
            problems.append("plant %s: the link-line check did not say %r (it said %r)"
                            % (name, expected, found))
        else:
            print("plant %s caught: %s" % (name, caught[0]))
    curls = [("old-curl", "7.64.1", "libcurl.dylib", "needs 7.85.0 or later"),
             ("sdk-curl", "8.7.1", "libcurl.tbd", "the system's libcurl")]
    for name, version, library, expected in curls:
        root = os.path.join(work, "plant-" + name, "MacOSX11.3.sdk")
        shutil.rmtree(os.path.dirname(root), ignore_errors=True)
        extra = fake_curl(root, version, library)
        if name == "old-curl":
            # Not an SDK's: an old curl anywhere is refused for its age alone.
            moved = os.path.join(os.path.dirname(root), "opt-curl")
            shutil.move(root, moved)
            extra = [e.replace(root, moved) for e in extra]
        build = os.path.join(work, "plant-" + name, "build")
        done = subprocess.run(darwin_command(source, build, roots, ["-DKELP_BUILD_TESTS=OFF"] + extra),
                              capture_output=True, text=True)
        out = " ".join((done.stdout + done.stderr).split())
        if done.returncode == 0 or "curl at " not in out or expected not in out:
            problems.append("plant %s: configuring did not stop saying %r:\n%s" % (name, expected, out[-2000:]))
        else:
            print("plant %s caught: %s" % (name, out[out.index("curl at "):].split(". Point")[0]))
    return problems + curl_rule_problems(source, work)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, work = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(work, exist_ok=True)
    # A copy: the macOS build refuses Debian's bundle by its path, as it is not on a Mac.
    roots = os.path.join(work, "roots.pem")
    shutil.copyfile("/etc/ssl/certs/ca-certificates.crt", roots)
    failures = []
    for name, extra in [("tests-on", ["-DKELP_TEST_AUTOMATION=ON"]),
                        ("tests-off", ["-DKELP_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release"]),
                        ("universal", ["-DKELP_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release",
                                       "-DCMAKE_OSX_ARCHITECTURES=x86_64;arm64", NO_ARCH_SYSROOTS])]:
        build = os.path.join(work, name)
        print("== %s" % name, flush=True)
        error, skipped = configure(source, build, roots, extra)
        if error:
            failures.append("%s: %s" % (name, error))
            continue
        failures += ["%s: %s" % (name, p) for p in objcxx_problems(source, build, name == "tests-on")]
        if name == "tests-on":
            failures += ["%s: %s" % (name, p) for p in unit_tests_problems(source, build, skipped)]
        if not bundle_gets_icon(build):
            failures.append("%s: the bundle does not receive AppIcon.icns" % name)
        failures += ["%s: %s" % (name, p) for p in link_problems(source, build)]
        if name == "universal":
            failures += ["%s: %s" % (name, p) for p in both_archs_problems(build)]
    print("== planted faults", flush=True)
    failures += plant_problems(source, work, roots)
    failures += arch_rule_problems(source, work, roots)
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
