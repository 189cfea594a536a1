#!/usr/bin/env python3
"""The Darwin compile-and-link check must reject what a macOS 11 build with Xcode 15 or 16 rejects.

Each case plants code in a copy of one file of the Mac build and expects scripts/check-darwin to
fail that copy, in the passes the fault is a fault for (x86_64 and arm64, libc++ 16 and 19), with
the fault's own diagnostic, so a check that fails for some other reason (a broken set-up) does not
count as catching it. To keep the cost down the faults go into copies of small files, several to a
copy where each still draws its own diagnostic; a missing header ends a compile, so each of those
has a copy of its own, and so has a fault of some passes only, which the other passes must accept.
The valid cases must pass in every pass, and the unchanged files go through the same run and must
pass. All copies are checked in one run of the script. A call macOS 11 lacks, declared by hand in
a file of the tree, is then planted in the tree's own link (--in-tree): some program of each
architecture must fail to link on it.
Usage: darwin_catches_faults.py REPO_ROOT
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

PORTABLE = "src/core/cancel.cpp"  # a small portable file
PLATFORM = "src/core/platform_macos.cpp"
TOOL = "tools/embed_file.cpp"  # a build tool: a whole program, linked alone
HELPER = "tests/support/server_process.hpp"
HELPER_USER = "tests/unit/download_test.cpp"  # a Mac-built test that includes the helper
TEST_FILE = "tests/unit/stop_test.cpp"  # a small test file

# The passes of scripts/check-darwin, as it names them.
ALL = ("x86_64, libc++ 16", "arm64, libc++ 16", "x86_64, libc++ 19", "arm64, libc++ 19")
LIBCXX16 = ALL[:2]
LIBCXX19 = ALL[2:]
ARM64 = (ALL[1], ALL[3])

# Copies: (file, link it?, [(fault, code appended to the copy, diagnostic it must draw)]).
# The code is appended at the end of the file, at namespace scope.
FAULTS = [
    (PORTABLE, False, [
        ("Linux's pipe2", "#include <fcntl.h>\n#include <unistd.h>\n"
         "int planted_pipe2(int* fds) { return ::pipe2(fds, O_CLOEXEC); }",
         "no member named 'pipe2' in the global namespace"),
        ("Linux's O_PATH", "#include <fcntl.h>\n"
         "int planted_o_path(const char* path) { return ::open(path, O_PATH | O_CLOEXEC); }",
         "use of undeclared identifier 'O_PATH'"),
        ("Linux's st_mtim", "#include <sys/stat.h>\n"
         "long planted_st_mtim(const struct stat& s) { return s.st_mtim.tv_sec; }",
         "no member named 'st_mtim' in 'stat'"),
        ("Linux's two-argument pthread_setname_np", "#include <pthread.h>\n"
         "void planted_setname() { ::pthread_setname_np(::pthread_self(), \"worker\"); }",
         "too many arguments to function call, expected 1, have 2"),
        ("fdatasync, which macOS does not declare", "#include <unistd.h>\n"
         "int planted_fdatasync(int fd) { return ::fdatasync(fd); }",
         "no member named 'fdatasync' in the global namespace"),
        ("posix_fallocate", "#include <fcntl.h>\n"
         "int planted_fallocate(int fd) { return ::posix_fallocate(fd, 0, 4096); }",
         "no member named 'posix_fallocate' in the global namespace"),
        ("Linux's CLOCK_BOOTTIME", "#include <time.h>\n"
         "int planted_boottime(timespec* t) { return ::clock_gettime(CLOCK_BOOTTIME, t); }",
         "use of undeclared identifier 'CLOCK_BOOTTIME'"),
        ("Linux's getrandom", "#include <sys/random.h>\n"
         "long planted_getrandom(void* b) { return ::getrandom(b, 32, 0); }",
         "no member named 'getrandom' in the global namespace"),
    ]),
    # The names the tree-wide guard refuses are spelled in parts here, so that it finds only real
    # uses.
    (PORTABLE, False, [
        ("std::" "jthread", "#include <thread>\n"
         "void planted_jthread() { std::" "jthread worker([] {}); }",
         "no member named 'jthread' in namespace 'std'"),
        ("floating-point std::to_chars", "#include <charconv>\n"
         "void planted_to_chars(char* b) { (void)std::to_chars(b, b + 32, 0.5); }",
         "'to_chars' is unavailable"),
        ("floating-point std::from_chars", "#include <charconv>\n"
         "void planted_from_chars(const char* b, double& v) { (void)std::from_chars(b, b + 3, v); }",
         "call to deleted function 'from_chars'"),
        ("std::format", "#include <format>\n#include <string>\n"
         "std::string planted_format(int n) { return std::format(\"{} files\", n); }",
         # libc++ 19 has it; formatting only integers it builds for macOS 11.
         {p: "no member named 'format' in namespace 'std'" for p in LIBCXX16}),
        ("chrono::current_zone()", "#include <chrono>\n"
         "void planted_zone() { (void)std::chrono::current_zone(); }",
         "no member named 'current_zone' in namespace 'std::chrono'"),
    ]),
    (PORTABLE, False, [
        ("Linux's prctl", "#include <sys/prctl.h>\n"
         "int planted_prctl() { return ::prctl(PR_SET_NAME, \"worker\"); }",
         "'sys/prctl.h' file not found"),
    ]),
    (PORTABLE, False, [
        ("Linux's sendfile", "#include <sys/sendfile.h>\n"
         "long planted_sendfile(int out, int in) { return ::sendfile(out, in, nullptr, 4096); }",
         "'sys/sendfile.h' file not found"),
    ]),
    (PORTABLE, False, [
        ("<stop_" "token>", "#include <stop_" "token>\nstd::" "stop_source planted_stop_source;",
         # libc++ 19 has the header, its contents experimental (left out without the flag).
         {**{p: "'stop_token' file not found" for p in LIBCXX16},
          **{p: "no type named 'stop_source' in namespace 'std'" for p in LIBCXX19}}),
    ]),
    (PORTABLE, False, [
        ("<syncstream>", "#include <syncstream>\n#include <iostream>\n"
         "void planted_osyncstream() { std::osyncstream(std::cout) << 1; }",
         {**{p: "'syncstream' file not found" for p in LIBCXX16},
          **{p: "no member named 'osyncstream' in namespace 'std'" for p in LIBCXX19}}),
    ]),
    # Valid C++ on x86_64, where the check compiles to a run-time test of the CPU; arm64 has no
    # AVX2, and its compilers refuse the name.
    (PORTABLE, False, [
        ("an x86 CPU feature test in a portable file",
         "bool planted_avx2() { return __builtin_cpu_supports(\"avx2\"); }",
         {ALL[1]: "use of undeclared identifier '__builtin_cpu_supports'",
          ALL[3]: "invalid cpu feature string for builtin"}),
    ]),
    # GoogleTest prints a time point through libc++'s chrono printer, which libc++ 19 builds on
    # floating-point to_chars, unavailable before macOS 13.3; libc++ 16 prints it otherwise.
    (TEST_FILE, False, [
        ("EXPECT_EQ on two file times in a test",
         "#include <chrono>\n#include <filesystem>\n"
         "TEST(Planted, FileTimesCompared) {\n"
         "  EXPECT_EQ(std::filesystem::last_write_time(\"a\"), std::filesystem::last_write_time(\"b\"));\n}",
         {p: "'to_chars' is unavailable" for p in LIBCXX19}),
    ]),
    # Compiles (declared by hand), but macOS 11's libSystem has no such function.
    (TOOL, True, [
        ("a call macOS 11's libSystem lacks", "extern \"C\" int pipe2(int*, int);\n"
         "int planted_pipe2(int* fds) { return pipe2(fds, 0); }",
         # Linked from the libc++ 19 passes' objects.
         {p: "undefined reference to symbol '_pipe2'" for p in LIBCXX19}),
    ]),
]

# Planted in a copy of a test helper: (fault, text in the helper, replacement, diagnostic).
HELPER_FAULTS = [
    ("Linux's SOCK_CLOEXEC in a test helper",
     "::socket(AF_INET, SOCK_STREAM, 0)", "::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)",
     "use of undeclared identifier 'SOCK_CLOEXEC'"),
]

# Valid on macOS 11 with Xcode 15: these copies must pass (the tool's also links).
VALID = [
    (PLATFORM, False, "proc_pidpath and sysctlbyname in the platform file",
     "#include <libproc.h>\n#include <sys/sysctl.h>\n"
     "int planted_proc_pidpath(char* b) { return ::proc_pidpath(1, b, PROC_PIDPATHINFO_MAXSIZE); }\n"
     "int planted_sysctlbyname(int* v) {\n  size_t n = sizeof *v;\n"
     "  return ::sysctlbyname(\"hw.ncpu\", v, &n, nullptr, 0);\n}"),
    (PORTABLE, False, "std::latch with atomic::wait, <source_location>",
     "#include <atomic>\n#include <latch>\n#include <source_location>\n"
     "unsigned planted_latch() {\n  std::latch done(1);\n  done.count_down();\n  done.wait();\n"
     "  std::atomic<int> flag{1};\n  flag.wait(0);\n  flag.notify_all();\n"
     "  return std::source_location::current().line();\n}"),
    (TOOL, True, "the same calls linked against macOS 11's libSystem",
     "#include <atomic>\n#include <latch>\n#include <libproc.h>\n#include <sys/sysctl.h>\n"
     "int planted_valid_calls(char* b, int* v) {\n  std::latch done(1);\n  done.count_down();\n"
     "  done.wait();\n  std::atomic<int> flag{1};\n  flag.wait(0);\n  size_t n = sizeof *v;\n"
     "  return ::proc_pidpath(1, b, PROC_PIDPATHINFO_MAXSIZE) +\n"
     "         ::sysctlbyname(\"hw.ncpu\", v, &n, nullptr, 0);\n}"),
]

# A hand-declared call macOS 11 lacks, in a portable file of the tree: (fault, file, code, the
# name the link must fail on).
IN_TREE = ("syncfs, declared by hand", PORTABLE,
           "extern \"C\" int syncfs(int);\nint planted_syncfs(int fd) { return syncfs(fd); }",
           "_syncfs")

# The list of programs the check must link, and one it cannot (the Cocoa window).
EXPECTED = "tests/macos_check/darwin/linked_programs.txt"
LEFT_OUT = "kelp-studio-installer"

FAILED = re.compile(r"^check-darwin: (?:LINK )?FAILED (.+?) \[([^\]]+)\]")


def diagnostics_by_file(output: str) -> dict:
    """Splits the check's output into what it printed for each file (or program) and pass it
    failed: {(file, pass): text}."""
    blocks, lines = {}, []
    for line in output.splitlines():
        match = FAILED.match(line)
        if match:
            key = (match.group(1), match.group(2))
            blocks[key] = blocks.get(key, "") + "\n".join(lines) + line
            lines = []
        else:
            lines.append(line)
    return blocks


def expected_by_pass(diagnostic):
    """{pass: diagnostic} for a fault's diagnostic, one text for every pass or one per pass."""
    return diagnostic if isinstance(diagnostic, dict) else {p: diagnostic for p in ALL}


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    compiled, linked = [], []
    expected = []  # (fault, copy, {pass: diagnostic})
    accepted = []  # (name, copy, passes that must accept it)
    with tempfile.TemporaryDirectory() as tmp:
        def copy_of(index, file, text, link):
            # A folder per copy, so that each keeps its original's file name (the check takes
            # the flags of the tree's file of that name).
            path = pathlib.Path(tmp) / str(index) / pathlib.Path(file).name
            path.parent.mkdir()
            path.write_text(text)
            (linked if link else compiled).append(str(path))
            return path

        index = 0
        for file, link, faults in FAULTS:
            code = "\n\n".join(c for _, c, _ in faults)
            path = copy_of(index, file, (root / file).read_text() + "\n" + code + "\n", link)
            named = set()
            for name, _, diagnostic in faults:
                expected.append((name, path, expected_by_pass(diagnostic)))
                named |= set(expected_by_pass(diagnostic))
            others = [p for p in ALL if p not in named]
            if others:
                accepted.append((f"{faults[0][0]} (where it is no fault)", path, others))
            index += 1
        for name, old, new, diagnostic in HELPER_FAULTS:
            helper = (root / HELPER).read_text()
            if helper.count(old) < 1:
                failures.append(f"{name}: {old!r} is not in {HELPER}")
                continue
            # The helper's copy sits beside a file named as the test that includes it, so the
            # quoted include finds the copy first; the test's own body adds nothing here.
            path = copy_of(index, HELPER_USER, f'#include "{pathlib.Path(HELPER).name}"\n', False)
            (path.parent / pathlib.Path(HELPER).name).write_text(helper.replace(old, new, 1))
            expected.append((name, path, expected_by_pass(diagnostic)))
            index += 1
        for file, link, name, code in VALID:
            path = copy_of(index, file, (root / file).read_text() + "\n" + code + "\n", link)
            accepted.append((f"valid: {name}", path, ALL))
            index += 1
        for file in (PORTABLE, PLATFORM):
            accepted.append((f"unchanged {file}", root / file, ALL))

        run = subprocess.run([str(root / "scripts/check-darwin"), str(root / PORTABLE),
                              str(root / PLATFORM), *compiled, "--link", *linked],
                             capture_output=True, text=True)
        blocks = diagnostics_by_file(run.stderr)
        for name, path, passes in accepted:
            rejected = [p for p in passes if (str(path), p) in blocks]
            for p in rejected:
                failures.append(f"{name}: the {p} pass rejects it:\n{blocks[(str(path), p)]}")
            if not rejected:
                print(f"passed, as it should: {name} ({len(passes)} passes)")
        for name, path, by_pass in expected:
            for p, diagnostic in by_pass.items():
                block = blocks.get((str(path), p))
                if block is None:
                    failures.append(f"{name}: the {p} pass passed it")
                elif diagnostic not in block:
                    failures.append(f"{name}: the {p} pass failed it without {diagnostic!r}:\n{block}")
                else:
                    print(f"caught: {name} [{p}]: {diagnostic}")
        if run.returncode != 1:
            failures.append(f"check exited {run.returncode}\n{run.stdout}{run.stderr}")

        # A compiler that runs and checks nothing must stop the check, not pass every file.
        fake = pathlib.Path(tmp) / "fake-bin" / "clang++-19"
        fake.parent.mkdir()
        fake.write_text("#!/bin/sh\nexit 0\n")
        fake.chmod(0o755)
        run = subprocess.run([str(root / "scripts/check-darwin"), str(root / PORTABLE)],
                             capture_output=True, text=True,
                             env=dict(os.environ, PATH=f"{fake.parent}{os.pathsep}{os.environ['PATH']}"))
        said = [p for p in LIBCXX19 if f"the {p} pass did not refuse a call macOS lacks" in run.stderr]
        if run.returncode != 2 or len(said) != len(LIBCXX19):
            failures.append(f"a compiler that checks nothing: the check exited {run.returncode}:\n"
                            + run.stderr[-2000:])
        else:
            print("caught: a compiler that checks nothing: the check stops (status 2)")

        # A generator whose tree the check cannot read one link plan from is refused.
        run = subprocess.run([str(root / "scripts/check-darwin"), str(root / PORTABLE)],
                             capture_output=True, text=True,
                             env=dict(os.environ, KELP_CHECK_DARWIN_GENERATOR="Ninja Multi-Config",
                                      KELP_CHECK_DARWIN_BUILD=str(pathlib.Path(tmp) / "multi")))
        if run.returncode != 2 or "use a single-configuration generator" not in run.stderr:
            failures.append(f"Ninja Multi-Config: the check exited {run.returncode}:\n{run.stderr[-2000:]}")
        else:
            print("caught: a multi-configuration generator: the check refuses it (status 2)")

        # The tree's own link, with the planted copy in place of its original; the list of
        # programs that must link names one more, which cannot be linked here.
        name, file, code, symbol = IN_TREE
        path = pathlib.Path(tmp) / "in-tree" / pathlib.Path(file).name
        path.parent.mkdir()
        path.write_text((root / file).read_text() + "\n" + code + "\n")
        listed = pathlib.Path(tmp) / "linked_programs.txt"
        listed.write_text((root / EXPECTED).read_text() + f"\n{LEFT_OUT}\n")
        run = subprocess.run([str(root / "scripts/check-darwin"), "--in-tree", str(path)],
                             capture_output=True, text=True,
                             env=dict(os.environ, KELP_CHECK_DARWIN_EXPECTED=str(listed)))
        blocks = diagnostics_by_file(run.stderr)
        for arch in LIBCXX19:
            text = blocks.get((LEFT_OUT, arch), "")
            if "it linked before and is left out now" not in text:
                failures.append(f"{LEFT_OUT}, listed as linked: not named as left out for {arch}")
            else:
                print(f"caught: a listed program left out [{arch}]: {LEFT_OUT}")
        for arch in LIBCXX19:
            hits = [program for (program, where), text in blocks.items()
                    if where == arch and symbol in text]
            if hits:
                print(f"caught: {name} [{arch}]: {len(hits)} program(s) fail to link on {symbol}")
            else:
                failures.append(f"{name}: no program fails to link on {symbol} for {arch}:\n"
                                + run.stderr[-3000:])
        if run.returncode != 1:
            failures.append(f"{name}: the in-tree check exited {run.returncode}\n{run.stderr[-3000:]}")
    for failure in failures:
        print("NOT CAUGHT:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
