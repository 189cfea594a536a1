#!/usr/bin/env python3
"""Configures and generates the tree as CMake would on macOS (Darwin), with the tests on (and
the smoke program of the test build) and off (the packaging build), and fails on any CMake
error. The compiler checks are skipped (the Linux compilers cannot take -arch) and the thread,
GoogleTest and zlib answers are given (a Mac finds zlib in its SDK); nothing is built. Then checks that every .mm file under src/
is compiled, as Objective-C++ with ARC, that every unit test is built unless configuring said
why it is left out on macOS, and that the bundle carries the drawn icon.

usage: configure_as_darwin.py SOURCE_DIR WORK_DIR
"""

import json
import os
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


def configure(source, build, roots, extra):
    shutil.rmtree(build, ignore_errors=True)
    done = subprocess.run(darwin_command(source, build, roots, extra), capture_output=True, text=True)
    out = done.stdout + done.stderr
    if done.returncode != 0 or "CMake Error" in out:
        print(out)
        return "cmake ended with status %d or reported an error" % done.returncode, ""
    skipped = [line for line in out.splitlines() if "Left out on macOS" in line]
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
                        ("tests-off", ["-DKELP_BUILD_TESTS=OFF", "-DCMAKE_BUILD_TYPE=Release"])]:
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
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
