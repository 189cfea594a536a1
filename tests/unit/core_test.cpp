#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/c_handle.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "os_error.hpp"
#include "process.hpp"
#include "scoped_env.hpp"

namespace kelp {
namespace {

TEST(InstallerError, RendersOutermostAndFullChain) {
  InstallerError e = InstallerError::from_chain({"client error (Connect)", "tcp connect error"})
                         .context("cannot reach https://x/latest.json");
  EXPECT_EQ(e.outermost_message(), "cannot reach https://x/latest.json");
  EXPECT_EQ(e.full_message(),
            "cannot reach https://x/latest.json: client error (Connect): tcp connect error");
  EXPECT_EQ(InstallerError("alone").full_message(), "alone");
}

// The kind travels with the chain through every context, and only a full disk or quota among
// the system's errors is no_space.
TEST(InstallerError, KindSurvivesContext) {
  const InstallerError stopped = InstallerError::cancelled();
  EXPECT_EQ(stopped.full_message(), "installation cancelled");
  EXPECT_EQ(stopped.kind(), ErrorKind::cancelled);
  const InstallerError wrapped = stopped.context("download interrupted").context("outer");
  EXPECT_EQ(wrapped.kind(), ErrorKind::cancelled);
  EXPECT_EQ(wrapped.full_message(), "outer: download interrupted: installation cancelled");
  EXPECT_EQ(InstallerError("plain").kind(), ErrorKind::other);
  EXPECT_EQ(InstallerError::from_chain({"a", "b"}, ErrorKind::network).context("c").kind(),
            ErrorKind::network);
  struct Case {
    int errnum;
    ErrorKind kind;
  } cases[] = {{ENOSPC, ErrorKind::no_space},
               {EDQUOT, ErrorKind::no_space},
               {EACCES, ErrorKind::other},
               {ENOENT, ErrorKind::other}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(InstallerError::from_os(c.errnum).context("cannot write").kind(), c.kind);
  }
}

TEST(InstallerError, OsErrorText) {
  // The system's own text, then the number (2 and 13 on every system this builds for).
  EXPECT_EQ(InstallerError::from_os(ENOENT).full_message(),
            std::string(std::strerror(ENOENT)) + " (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), std::string(std::strerror(EACCES)) + " (os error 13)");
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain /Applications", "plain /Applications"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xF0\x9F\x8C\x8A", "\xF0\x9F\x8C\x8A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(Utf8, DecodedTextMustBeUtf8) {
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"ok\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xe2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xf0\x9f\x98\x41", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = utf8_text(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(), c.message);
  }
  EXPECT_EQ(*utf8_text({'a', 0xc3, 0xa9, 0xf0, 0x9f, 0x98, 0x80}), "a\xc3\xa9\xf0\x9f\x98\x80");
}

// The validator, the checked conversion and the lossy one agree on what UTF-8 is.
TEST(Utf8, ValidatorRejectsWhatIsNotUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8A", true},
      {"U+D7FF, last before the surrogates", "\xED\x9F\xBF", true},
      {"U+E000, first after the surrogates", "\xEE\x80\x80", true},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong '/' in two bytes", "\xC0\xAF", false},
      {"overlong U+007F in two bytes", "\xC1\xBF", false},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", false},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate U+D800", "\xED\xA0\x80", false},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead byte past U+10FFFF", "\xF5\x80\x80\x80", false},
      {"lone continuation byte", "a\x80", false},
      {"truncated two-byte sequence", "a\xC3", false},
      {"truncated four-byte sequence", "\xF0\x9F\x8C", false},
      {"sequence cut by ASCII",
       "\xE2\x82"
       "a",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_text(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())).has_value(),
              c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes) == c.bytes, c.valid);
  }
}

TEST(TrimUnicodeSpace, TrimsWhiteSpacePropertyAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  1.2.3\n", "1.2.3"},
      {"\xC2\xA0"
       "1.2.3\xE3\x80\x80",
       "1.2.3"},                                               // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                      // line and paragraph separators
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+0085, U+1680, U+202F, U+205F
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},  // U+2000 and U+200A, the ends of their range
      {"a b\xC2\xA0"
       "c",
       "a b\xC2\xA0"
       "c"},                                                       // inside stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space: not white
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // byte order mark: not white
      {"\x1Cx\x1F", "\x1Cx\x1F"},                                  // separators: not white
      {"x\xE2\x82\x80", "x\xE2\x82\x80"},  // U+2080 ends in the byte U+2000 ends in
      {"x\xE3\x80\x81", "x\xE3\x80\x81"},  // ideographic comma
      {"\xA0x\x85", "\xA0x\x85"},          // stray bytes of U+00A0 and U+0085 alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode_space(c.in), c.out);
  }
}

TEST(AsciiCase, FoldsOnlyAToZWhateverTheLocale) {
  // A locale may map bytes above 0x7F (Latin-1 "Ä"/"ä"); tokens must not depend on it.
  EXPECT_EQ(ascii_lower("Content-Length \xC4\xE4 HTTPS"), "content-length \xC4\xE4 https");
  EXPECT_TRUE(ascii_iequal("Script-SRC", "script-src"));
  EXPECT_FALSE(ascii_iequal("\xC4", "\xE4"));
  EXPECT_FALSE(ascii_iequal("abc", "abcd"));
}

TEST(AsciiClasses, LettersAndWhiteSpaceWhateverTheLocale) {
  EXPECT_TRUE(ascii_is_alpha('a') && ascii_is_alpha('Z'));
  EXPECT_FALSE(ascii_is_alpha('1') || ascii_is_alpha('\xC4') || ascii_is_alpha('@'));
  EXPECT_EQ(trim_ascii_space(" \t\n\v\f\rno proxy\r\n"), "no proxy");
  // Latin-1's no-break space is white space in such a locale, not in a protocol value.
  EXPECT_EQ(trim_ascii_space("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(Process, CapturesOutputAndExitStatus) {
  auto run = run_capture("/bin/sh", {"-c", "printf 'a b'; exit 3"});
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_EQ(run->standard_output, "a b");
  EXPECT_TRUE(run->status.exited_normally());
  EXPECT_EQ(run->status.exit_code(), 3);
  EXPECT_FALSE(run->status.success());
}

// A tool's last word is its last line with more than white space in it.
TEST(Text, LastNonblankLine) {
  struct Case {
    const char* text;
    const char* last;
  } cases[] = {
      {"", ""},
      {"\n \n\t\n", ""},
      {"one", "one"},
      {"one\ntwo\n", "two"},
      {"one\n  two: why  \n\n   \n", "two: why"},
      {"a\r\nb\r\n", "b"},
      {"bad \xff byte\n", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_nonblank_line(c.text), c.last) << c.text;
}

// Standard error goes to a scratch file and its tail comes back; standard output stays ours.
TEST(Process, GroupRunCapturesTheTailOfStandardError) {
  auto run = run_process_group_capturing_error(
      "/bin/sh", {"-c", "echo one >&2; echo two >&2; exit 3"}, StopToken());
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_EQ(run->standard_error, "one\ntwo\n");
  EXPECT_EQ(run->status.exit_code(), 3);

  // 200 KiB of complaints: the last 64 KiB come back, ending with the last line.
  run = run_process_group_capturing_error(
      "/bin/sh", {"-c", "head -c 204800 /dev/zero | tr '\\0' x >&2; echo >&2; echo last >&2"},
      StopToken());
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_EQ(run->standard_error.size(), 64u * 1024);
  EXPECT_TRUE(run->standard_error.ends_with("x\nlast\n"));
  EXPECT_TRUE(run->status.success());
}

// A time limit ends the whole group as a stop does, and says so; a program done in time is not
// called late, and what it wrote still comes back.
TEST(Process, GroupRunEndsAtItsTimeLimit) {
  const auto started = std::chrono::steady_clock::now();
  auto run = run_process_group_capturing_error(
      "/bin/sh", {"-c", "echo waiting >&2; sleep 60 & wait"}, StopToken(),
      std::chrono::milliseconds(500), ProcessGuard{}, std::chrono::milliseconds(300));
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->status.exited_normally());
  EXPECT_EQ(run->standard_error, "waiting\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  run = run_process_group_capturing_error("/bin/sh", {"-c", "echo fast >&2"}, StopToken(),
                                          STOP_GRACE, ProcessGuard{}, std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->standard_error, "fast\n");
}

TEST(Process, MissingProgramIsAnOsError) {
  auto run = run_process("/nonexistent/tool", {"x"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().full_message(), test::os_error(ENOENT));
  EXPECT_FALSE(spawn_detached("/nonexistent/tool", {}));
}

// Nobody waits for a detached child, so it must be reaped for us: a child that has ended but
// not been reaped still answers kill(pid, 0).
TEST(Process, DetachedChildIsReapedWhenItEnds) {
  auto pid = spawn_detached("/bin/sh", {"-c", "exit 0"});
  ASSERT_TRUE(pid) << pid.error().full_message();
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended child was not reaped";
}

// A descriptor opened without close-on-exec, as libraries do (a socket of a concurrent request),
// must not reach a child: a leaked pipe end would keep a reader waiting until the child ends.
TEST(Process, ChildGetsOnlyTheStandardStreams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::string probe;
  for (int fd : fds) {
    probe += "if [ -e /dev/fd/" + std::to_string(fd) + " ]; then echo 'fd " + std::to_string(fd) +
             " open'; exit 1; fi; ";
  }
  probe += "echo closed";
  auto captured = run_capture("/bin/sh", {"-c", probe});
  ASSERT_TRUE(captured) << captured.error().full_message();
  EXPECT_EQ(captured->standard_output, "closed\n");
  auto run = run_process("/bin/sh", {"-c", probe + " >/dev/null"});
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_TRUE(run->success());
}

TEST(Platform, TemporaryFolderIsTmpdirTakenUnchanged) {
  test::ScopedEnv env;
  for (const char* value : {"/some/where", ""}) {
    SCOPED_TRACE(value);
    env.set("TMPDIR", value);
    EXPECT_EQ(user_temp_dir(), std::filesystem::path(value));
  }
  env.unset("TMPDIR");
  EXPECT_FALSE(user_temp_dir().empty());
}

// Free bytes and files as 64-bit figures: APFS volumes past 16 TiB free and inode totals near
// 2^63, which macOS's statvfs (32-bit counts filled by plain casts) wraps.
TEST(Platform, DiskSpaceKeepsLargeFigures) {
  constexpr std::uint64_t MOST = ~std::uint64_t{0};
  constexpr std::uint64_t TiB = std::uint64_t{1} << 40;
  struct Case {
    const char* name;
    std::uint64_t block_size, blocks_available, files_total, files_available;
    std::uint64_t free_bytes;
    std::optional<std::uint64_t> free_files;
  } cases[] = {
      {"a small disk", 4096, 256, 1000, 990, 1 << 20, 990},
      {"20 TiB free in 4 KiB blocks", 4096, 20 * TiB / 4096, 9223372036854775807u,
       9223372036854000000u, 20 * TiB, 9223372036854000000u},
      {"one block past 16 TiB", 4096, (std::uint64_t{1} << 32) + 1, 1u << 31, 5, 16 * TiB + 4096,
       5},
      {"more than 64 bits of bytes", 1 << 20, std::uint64_t{1} << 50, 0, 0, MOST, std::nullopt},
      {"no fixed file count", 512, 3, 0, 7, 1536, std::nullopt},
      {"no block size", 0, 12345, 10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DiskSpace space =
        disk_space_from(c.block_size, c.blocks_available, c.files_total, c.files_available);
    EXPECT_EQ(space.block_size, c.block_size);
    EXPECT_EQ(space.free_bytes, c.free_bytes);
    EXPECT_EQ(space.free_files, c.free_files);
  }
}

TEST(Platform, DiskSpaceOfAFolder) {
  DiskSpace space;
  ASSERT_EQ(disk_space("/", space), 0);
  EXPECT_GT(space.block_size, 0u);
  EXPECT_EQ(space.free_bytes % space.block_size, 0u);
  EXPECT_EQ(disk_space("/no/such/folder", space), ENOENT);
#ifdef __linux__
  // Linux folders keep case apart unless made to fold it (and macOS formats fold it by default).
  EXPECT_FALSE(ignores_case("/tmp"));
#endif
}

TEST(Platform, ProcessIdentityTellsStartAndProgram) {
  const ProcessIdentity self = process_identity(::getpid());
  EXPECT_TRUE(self.running);
  EXPECT_NE(self.start_time, 0u);
  EXPECT_EQ(self.executable.filename(), "core_test");
  EXPECT_EQ(process_identity(::getpid()).start_time, self.start_time);  // the same each time
  const pid_t child = test::spawn_child({"/bin/sleep", "60"});
  const ProcessIdentity sleeper = process_identity(child);
  EXPECT_TRUE(sleeper.running);
  EXPECT_GE(sleeper.start_time, self.start_time);
  EXPECT_EQ(sleeper.executable, std::filesystem::canonical("/bin/sleep"));
  ::kill(child, SIGKILL);
  for (int i = 0; i < 100 && process_identity(child).running; ++i) ::usleep(10000);
  EXPECT_FALSE(process_identity(child).running);  // a zombie no longer runs
  test::wait_child(child);
  EXPECT_FALSE(process_identity(child).running);
}

// A shell that ignores the stop signals (the Cocoa one takes them from a dispatch source) must
// not hand that on: a copy tool that ignored SIGTERM would outlast every stop's first request.
TEST(Processes, ChildrenDoNotInheritIgnoredStopSignals) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(signal_number, &ignore, &before), 0);
    const std::string script = "kill -" + std::to_string(signal_number) + " $$; exit 0";
    auto plain = run_process("/bin/sh", {"-c", script});
    auto grouped = run_process_group("/bin/sh", {"-c", script}, StopToken());
    ::sigaction(signal_number, &before, nullptr);
    ASSERT_TRUE(plain && grouped);
    for (const ExitStatus& status : {*plain, *grouped}) {
      EXPECT_FALSE(status.exited_normally());
      EXPECT_TRUE(WIFSIGNALED(status.raw) && WTERMSIG(status.raw) == signal_number);
    }
  }
}

// Whether a process of group `pgid` still runs; one that has ended and waits for its new parent
// to collect it does not.
bool group_runs(pid_t pgid) {
#ifdef __linux__
  return !test::running_in_group(pgid).empty();
#else
  return ::killpg(pgid, 0) == 0;
#endif
}

// A tool run under the guard: the id the run learns is the tool's own, its status and its
// failure to start read as without a guard, a stop ends it and the guard's watcher with it, and
// what it leaves running when it exits is ended too.
TEST(ProcessGuard, TheToolRunsAsItWouldUnguarded) {
  test::TempDir dir;
  const std::filesystem::path pid_file = dir.path() / "pid";
  const ProcessGuard guard{KELP_TEST_GUARD, nullptr};
  struct Case {
    const char* name;
    std::string script;
    bool stop;
    bool exited;  // normally, with code 3
  } cases[] = {
      {"exits", "echo $$ > \"$0\"; exit 3", false, true},
      {"stopped", "echo $$ > \"$0\"; sleep 60 & wait", true, false},
      {"stopped, ignoring SIGTERM", "trap '' TERM; echo $$ > \"$0\"; sleep 60 & wait", true, false},
      // Exited, leaving what it started: the guard ends that too, the stubborn part after its
      // grace.
      {"exits and leaves a child", "sleep 60 & echo $$ > \"$0\"; exit 3", false, true},
      {"exits and leaves a child that ignores SIGTERM",
       "(trap '' TERM; sleep 60) & echo $$ > \"$0\"; exit 3", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pid_file);
    StopSource stop;
    pid_t told = 0;
    std::thread stopper([&] {
      if (!c.stop) return;
      while (!std::filesystem::exists(pid_file) || std::filesystem::file_size(pid_file) == 0)
        ::usleep(10000);
      stop.request_stop();
    });
    auto status = run_process_group("/bin/sh", {"-c", c.script, pid_file.string()}, stop.token(),
                                    std::chrono::milliseconds(300),
                                    {guard.program, [&](pid_t pid) { told = pid; }});
    stopper.join();
    ASSERT_TRUE(status) << status.error().full_message();
    EXPECT_EQ(status->exited_normally(), c.exited);
    if (c.exited) {
      EXPECT_EQ(status->exit_code(), 3);
    }
    EXPECT_EQ(told, std::stoi(test::read_file(pid_file)));
    // The group (the tool, what it started, the watcher) is gone within a moment: the guard's
    // grace and a margin for a loaded machine.
    bool gone = false;
    for (int i = 0; i < 200 && !(gone = !group_runs(told)); ++i) ::usleep(10000);
    EXPECT_TRUE(gone);
    if (!gone) (void)::killpg(told, SIGKILL);
  }
  for (const auto& with : {ProcessGuard{}, guard}) {
    auto missing = run_process_group(dir.path() / "no-such-tool", {}, StopToken(),
                                     std::chrono::milliseconds(300), with);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_message(), test::os_error(ENOENT));
  }
}

// A guard that cannot be started is named, and told apart from the tool it would have started;
// nothing runs.
TEST(ProcessGuard, AGuardThatCannotStartIsNamed) {
  test::TempDir dir;
  const std::filesystem::path ran = dir.path() / "ran";
  const std::filesystem::path plain = dir.path() / "kelp-tool-guard";
  test::write_file(plain, "#!/bin/sh\nexec \"$@\"\n", std::filesystem::perms(0644));
  struct Case {
    std::filesystem::path guard;
    int err;
  } cases[] = {{dir.path() / "missing" / "kelp-tool-guard", ENOENT}, {plain, EACCES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guard);
    auto run = run_process_group("/bin/sh", {"-c", "touch \"$0\"", ran.string()}, StopToken(),
                                 STOP_GRACE, {c.guard, nullptr, "the copy tool's guard"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().full_message(), "cannot start the copy tool's guard " + c.guard.string() +
                                              ": " + test::os_error(c.err));
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
}

}  // namespace
}  // namespace kelp
