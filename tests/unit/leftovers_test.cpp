#include "install/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "process.hpp"
#include "server_process.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A process id that certainly belongs to no process: one of ours that has been waited for.
pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Leftovers, WhatDeadRunsLeftIsRemovedAndTheBundlePutBack) {
  TempDir dir;
  const fs::path apps = dir.path() / "Applications";
  const fs::path temp = dir.path() / "tmp";
  const pid_t dead = gone_pid();
  const pid_t alive = ::getppid();
  const std::string d = std::to_string(dead), a = std::to_string(alive);
  // A killed two-rename swap: no bundle, the old one aside; a read-only staging copy.
  write_file(apps / (".Kelp Studio.app.previous-" + d) / "Contents/Info.plist", "old");
  write_file(apps / (".Kelp Studio.app.installing-" + d) / "Contents/MacOS/x", "partial");
  fs::permissions(apps / (".Kelp Studio.app.installing-" + d) / "Contents", fs::perms(0555));
  write_file(apps / (".Kelp Studio.app.installing-" + a) / "x", "a live run's");
  write_file(apps / ".Kelp Studio.app.installing-x1" / "x", "not ours");
  write_file(apps / (".kelp-studio-write-test-" + d), "");
  write_file(temp / ("kelp-studio-install-" + d) / "Kelp Studio.app/x", "unpacked");
  write_file(temp / ("kelp-studio-install-" + a) / "x", "a live run's");
  fs::create_directories(dir.path() / "theirs");
  fs::create_directory_symlink(dir.path() / "theirs",
                               temp / ("kelp-studio-install-" + std::to_string(gone_pid())));

  clean_leftovers(apps, temp);
  EXPECT_EQ(names_in(apps),
            (std::vector<std::string>{".Kelp Studio.app.installing-" + a,
                                      ".Kelp Studio.app.installing-x1", "Kelp Studio.app"}));
  EXPECT_EQ(read_file(apps / "Kelp Studio.app/Contents/Info.plist"), "old");
  EXPECT_EQ(names_in(temp).size(), 2u);  // the live run's folder and the link, which is not ours
  EXPECT_TRUE(fs::exists(temp / ("kelp-studio-install-" + a)));
  EXPECT_TRUE(fs::is_directory(dir.path() / "theirs"));

  // With a bundle in place, a set-aside copy is only removed.
  write_file(apps / (".Kelp Studio.app.previous-" + d) / "Contents/Info.plist", "older");
  clean_leftovers(apps, temp);
  EXPECT_EQ(read_file(apps / "Kelp Studio.app/Contents/Info.plist"), "old");
  EXPECT_FALSE(fs::exists(apps / (".Kelp Studio.app.previous-" + d)));
}

// A dead run's copy tool that still writes into its staging folder is ended before the folder
// goes, whether it ends on SIGTERM or only on SIGKILL; a live run's copy tool is left alone.
TEST(Leftovers, WritersOfDeadRunsAreEndedFirst) {
  TempDir dir;
  const fs::path apps = dir.path() / "Applications";
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  constexpr std::chrono::milliseconds GRACE{300};
  // Keeps (re)making the folder it is given, as a copy keeps writing into it, once it has said
  // that it is ready.
  const std::string writer = ": > \"$1\"; while :; do mkdir -p \"$0\"; sleep 0.05; done";
  struct Case {
    const char* name;
    std::string script;
    bool dead_run;
  } cases[] = {
      {"ends on SIGTERM", writer, true},
      {"ignores SIGTERM", "trap '' TERM; " + writer, true},
      {"a live run's", writer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t run = c.dead_run ? gone_pid() : ::getppid();
    const fs::path staging = apps / (".Kelp Studio.app.installing-" + std::to_string(run));
    fs::create_directories(staging);
    const fs::path ready = dir.path() / "ready";
    fs::remove(ready);
    const pid_t copy_tool =
        test::spawn_child({"/bin/sh", "-c", c.script, staging.string(), ready.string()});
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10000);
    const auto started = std::chrono::steady_clock::now();
    clean_leftovers(apps, temp, GRACE);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.dead_run) {
      pid_t ended = 0;  // a killed process may take a moment to become waitable
      for (int i = 0; i < 100 && (ended = ::waitpid(copy_tool, nullptr, WNOHANG)) == 0; ++i)
        ::usleep(10000);
      EXPECT_EQ(ended, copy_tool);  // ended, not left running
      ::usleep(200000);
      EXPECT_FALSE(fs::exists(staging));  // and not made again
      EXPECT_LT(took, GRACE + std::chrono::seconds(2));
    } else {
      EXPECT_EQ(::waitpid(copy_tool, nullptr, WNOHANG), 0);
      EXPECT_TRUE(fs::exists(staging));
      ::kill(copy_tool, SIGKILL);
      test::wait_child(copy_tool);
      fs::remove_all(staging);
    }
  }
}

}  // namespace
}  // namespace kelp::install
