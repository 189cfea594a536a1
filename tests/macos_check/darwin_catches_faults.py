#!/usr/bin/env python3
"""The Darwin compile-and-link check must reject what a macOS 11 build with Xcode 15 rejects.

Each case plants code in a copy of one file of the Mac build and expects scripts/check-darwin to
fail that copy with the fault's own diagnostic, so a check that fails for some other reason (a
broken set-up) does not count as catching it. To keep the cost down the faults go into copies of
small files, several to a copy where each still draws its own diagnostic; a missing header ends a
compile, so each of those has a copy of its own. The valid cases must pass, and the unchanged
files go through the same run and must pass. All copies are checked in one run of the script.
Usage: darwin_catches_faults.py REPO_ROOT
"""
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
         "no member named 'format' in namespace 'std'"),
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
         "'stop_token' file not found"),
    ]),
    (PORTABLE, False, [
        ("<syncstream>", "#include <syncstream>\n#include <iostream>\n"
         "void planted_osyncstream() { std::osyncstream(std::cout) << 1; }",
         "'syncstream' file not found"),
    ]),
    # Compiles (declared by hand), but macOS 11's libSystem has no such function.
    (TOOL, True, [
        ("a call macOS 11's libSystem lacks", "extern \"C\" int pipe2(int*, int);\n"
         "int planted_pipe2(int* fds) { return pipe2(fds, 0); }",
         "undefined reference to symbol '_pipe2'"),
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

FAILED = re.compile(r"^check-darwin: (?:LINK )?FAILED (.+)$")


def diagnostics_by_file(output: str) -> dict:
    """Splits the check's output into what it printed for each file it failed."""
    blocks, lines = {}, []
    for line in output.splitlines():
        match = FAILED.match(line)
        if match:
            blocks[match.group(1)] = blocks.get(match.group(1), "") + "\n".join(lines)
            lines = []
        else:
            lines.append(line)
    return blocks


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    failures, compiled, linked = [], [], []
    expected = []  # (fault, copy, diagnostic)
    valid = []  # (name, copy)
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
            expected += [(name, path, diagnostic) for name, _, diagnostic in faults]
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
            expected.append((name, path, diagnostic))
            index += 1
        for file, link, name, code in VALID:
            path = copy_of(index, file, (root / file).read_text() + "\n" + code + "\n", link)
            valid.append((name, path))
            index += 1

        unchanged = [str(root / f) for f in (PORTABLE, PLATFORM)]
        run = subprocess.run([str(root / "scripts/check-darwin"), *unchanged, *compiled,
                              "--link", *linked], capture_output=True, text=True)
        blocks = diagnostics_by_file(run.stderr)
        for path in unchanged:
            if path in blocks:
                failures.append(f"unchanged {path} fails the check:\n{blocks[path]}")
        for name, path in valid:
            if str(path) in blocks:
                failures.append(f"valid: {name}: the check rejects it:\n{blocks[str(path)]}")
            else:
                print(f"passed, as it should: {name}")
        for name, path, diagnostic in expected:
            if str(path) not in blocks:
                failures.append(f"{name}: the check passed it")
            elif diagnostic not in blocks[str(path)]:
                failures.append(f"{name}: failed without {diagnostic!r}:\n{blocks[str(path)]}")
            else:
                print(f"caught: {name}: {diagnostic}")
        if run.returncode != 1:
            failures.append(f"check exited {run.returncode}\n{run.stdout}{run.stderr}")
    for failure in failures:
        print("NOT CAUGHT:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
