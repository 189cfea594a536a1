#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "core/c_handle.hpp"
#include "core/error.hpp"
#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "os_error.hpp"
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

TEST(Process, CapturesOutputAndExitStatus) {
  auto run = run_capture("/bin/sh", {"-c", "printf 'a b'; exit 3"});
  ASSERT_TRUE(run) << run.error().full_message();
  EXPECT_EQ(run->standard_output, "a b");
  EXPECT_TRUE(run->status.exited_normally());
  EXPECT_EQ(run->status.exit_code(), 3);
  EXPECT_FALSE(run->status.success());
}

TEST(Process, MissingProgramIsAnOsError) {
  auto run = run_process("/nonexistent/tool", {"x"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().full_message(), test::os_error(ENOENT));
  EXPECT_FALSE(spawn_process("/nonexistent/tool", {}));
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

}  // namespace
}  // namespace kelp
