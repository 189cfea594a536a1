#include "install/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/platform.hpp"
#include "install/copy_tool.hpp"
#include "install/run_layout.hpp"
#include "install/run_mark.hpp"
#include "process.hpp"

extern char** environ;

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

RunMark mark_of(pid_t pid) { return {pid, process_identity(pid).start_time}; }

// The mark of a run that died, whose process id a live process now holds.
RunMark reused(pid_t live) { return {live, mark_of(live).start + 1}; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Started in a process group of its own, as a run starts its copy tool.
pid_t spawn_group_leader(const std::vector<std::string>& argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  return pid;
}

bool still_runs(pid_t child) { return ::waitpid(child, nullptr, WNOHANG) == 0; }

// Ended and reaped within a second.
bool ended_soon(pid_t child) {
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return true;
    ::usleep(10000);
  }
  return false;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  test::wait_child(child);
}

void wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(path)) << path;
}

TEST(RunMark, ReadsNamesAndTellsDeadRunsFromLiveOnes) {
  struct Parse {
    const char* name;
    std::optional<std::pair<pid_t, std::uint64_t>> mark;
  } names[] = {
      {"x-12-34", std::pair<pid_t, std::uint64_t>{12, 34}},
      {"x-12", std::pair<pid_t, std::uint64_t>{12, 0}},  // as runs named them before marks
      {"x-12-", std::nullopt},
      {"x-12-0", std::nullopt},
      {"x-0-5", std::nullopt},
      {"x-a1", std::nullopt},
      {"x-12-34-5", std::nullopt},
      {"y-12-34", std::nullopt},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    auto mark = mark_after(c.name, "x-");
    ASSERT_EQ(mark.has_value(), c.mark.has_value());
    if (mark) {
      EXPECT_EQ(std::make_pair(mark->pid, mark->start), *c.mark);
    }
  }
  EXPECT_EQ(mark_after("x-" + mark_text(this_run()), "x-")->start, this_run().start);

  const pid_t gone = gone_pid();
  const pid_t parent = ::getppid();
  struct Case {
    const char* name;
    RunMark mark;
    bool gone;
  } cases[] = {
      {"this process", this_run(), false},
      {"a live process", mark_of(parent), false},
      {"no process has the id", {gone, 777}, true},
      {"the id now held by a later process", reused(parent), true},
      {"this process's id, an earlier start", {::getpid(), this_run().start - 1}, true},
      {"an older name whose id is in use", {parent, 0}, false},
      {"an older name whose id is free", {gone, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_gone(c.mark), c.gone);
  }
}

TEST(Leftovers, WhatDeadRunsLeftIsRemovedAndTheBundlePutBack) {
  TempDir dir;
  const fs::path apps = dir.path() / "Applications";
  const fs::path temp = dir.path() / "tmp";
  const std::string d = mark_text({gone_pid(), 4242});
  const std::string r = mark_text(reused(::getppid()));  // a live process has the dead run's id
  const std::string a = mark_text(mark_of(::getppid()));
  const std::string own = mark_text(this_run());
  // A killed two-rename swap: no bundle, the old one aside; a read-only staging copy.
  write_file(apps / (".Kelp Studio.app.previous-" + d) / "Contents/Info.plist", "old");
  write_file(apps / (".Kelp Studio.app.installing-" + d) / "Contents/MacOS/x", "partial");
  fs::permissions(apps / (".Kelp Studio.app.installing-" + d) / "Contents", fs::perms(0555));
  write_file(apps / (".Kelp Studio.app.installing-" + r) / "x", "partial");
  write_file(apps / (".Kelp Studio.app.installing-" + a) / "x", "a live run's");
  write_file(apps / (".Kelp Studio.app.installing-" + own) / "x", "this run's");
  write_file(apps / ".Kelp Studio.app.installing-x1" / "x", "not ours");
  write_file(apps / (".kelp-studio-write-test-" + d), "");
  write_file(apps / (".kelp-studio-write-test-" + r), "");
  write_file(apps / ".kelp-studio-write-test", "");  // an earlier installer's, without a mark
  write_file(apps / (".kelp-studio-write-test-" + a), "");
  write_file(temp / ("kelp-studio-install-" + d) / "Kelp Studio.app/x", "unpacked");
  write_file(temp / ("kelp-studio-install-" + r) / "Kelp Studio.app/x", "unpacked");
  write_file(temp / ("kelp-studio-install-" + a) / "x", "a live run's");
  fs::create_directories(dir.path() / "theirs");
  fs::create_directory_symlink(dir.path() / "theirs",
                               temp / ("kelp-studio-install-" + mark_text({gone_pid(), 1})));

  clean_leftovers(apps, temp);
  // In names_in's order, which for the two live runs depends on their process ids.
  std::vector<std::string> kept = {
      ".Kelp Studio.app.installing-" + a, ".Kelp Studio.app.installing-" + own,
      ".Kelp Studio.app.installing-x1", ".kelp-studio-write-test-" + a, "Kelp Studio.app"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(apps), kept);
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

// Processes that merely use a dead run's folders (a shell whose working directory is inside, a
// `tail -f` on a file in there, an unrelated process that now holds the dead run's id) are no
// copy tool of that run: they go on running, and the folders go all the same, at once.
TEST(Leftovers, ProcessesThatOnlyUseADeadRunsFoldersAreLeftAlone) {
  TempDir dir;
  const fs::path apps = dir.path() / "Applications";
  const fs::path temp = dir.path() / "tmp";
  const pid_t holder = test::spawn_child({"/bin/sleep", "60"});
  const std::string dead = mark_text(reused(holder));
  const fs::path staging = apps / (".Kelp Studio.app.installing-" + dead);
  const fs::path unpacked = temp / ("kelp-studio-install-" + dead);
  write_file(staging / "Contents/MacOS/Kelp Studio", "partial");
  write_file(unpacked / "Kelp Studio.app/Contents/log", "line\n");
  const fs::path ready = dir.path() / "ready";
  const pid_t shell =
      test::spawn_child({"/bin/sh", "-c", "cd \"$0\" && : > \"$1\" && while :; do sleep 0.1; done",
                         (staging / "Contents").string(), ready.string()});
  const fs::path followed = dir.path() / "followed";
  const int out = ::open(followed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t tail = test::spawn_child(
      {"/usr/bin/tail", "-f", (unpacked / "Kelp Studio.app/Contents/log").string()}, out);
  ::close(out);
  wait_for_file(ready);
  for (int i = 0; i < 500 && read_file(followed).empty(); ++i) ::usleep(10000);
  ASSERT_EQ(read_file(followed), "line\n");  // tail has the file open

  const auto started = std::chrono::steady_clock::now();
  clean_leftovers(apps, temp, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(unpacked));
  EXPECT_LT(took, std::chrono::milliseconds(300));  // no one was waited for
  ::usleep(200000);
  for (const pid_t pid : {holder, shell, tail}) {
    EXPECT_TRUE(still_runs(pid)) << pid;
    end_child(pid);
  }
}

// The copy tool a dead run recorded is ended before its folders go, whether it ends on SIGTERM
// or only on SIGKILL, but only when its id, start time and program all match the record; a live
// run's tool and folders are never touched.
TEST(Leftovers, OnlyTheCopyToolADeadRunRecordedIsEnded) {
  TempDir dir;
  const fs::path apps = dir.path() / "Applications";
  const fs::path temp = dir.path() / "tmp";
  constexpr std::chrono::milliseconds GRACE{300};
  const fs::path shell = fs::canonical("/bin/sh");
  // Keeps (re)making the folder it is given, as a copy keeps writing into it, once it has said
  // that it is ready.
  const std::string writer = ": > \"$1\"; while :; do mkdir -p \"$0\"; sleep 0.05; done";
  struct Case {
    const char* name;
    std::string script;
    bool dead_run;
    std::uint64_t start_offset;  // added to the tool's start time in the record
    std::string program;         // the recorded program; empty: the tool's own
    bool ended;
  } cases[] = {
      {"ends on SIGTERM", writer, true, 0, "", true},
      {"ignores SIGTERM", "trap '' TERM; " + writer, true, 0, "", true},
      {"another start time (a reused id)", writer, true, 1, "", false},
      {"another program", writer, true, 0, "/usr/bin/env", false},
      {"a live run's", writer, false, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = mark_text(c.dead_run ? RunMark{gone_pid(), 99} : this_run());
    const fs::path staging = apps / (".Kelp Studio.app.installing-" + run);
    const fs::path unpacked = temp / ("kelp-studio-install-" + run);
    fs::create_directories(staging);
    const fs::path ready = dir.path() / "ready";
    fs::remove(ready);
    const pid_t tool =
        spawn_group_leader({shell.string(), "-c", c.script, staging.string(), ready.string()});
    wait_for_file(ready);
    write_file(unpacked / COPY_TOOL_RECORD,
               std::to_string(tool) + " " +
                   std::to_string(process_identity(tool).start_time + c.start_offset) + "\n" +
                   (c.program.empty() ? process_identity(tool).executable.string() : c.program));

    const auto started = std::chrono::steady_clock::now();
    clean_leftovers(apps, temp, GRACE);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.ended) {
      EXPECT_TRUE(ended_soon(tool));
      ::usleep(200000);
      EXPECT_FALSE(fs::exists(staging));  // and not made again
      EXPECT_LT(took, GRACE + std::chrono::seconds(2));
    } else {
      EXPECT_TRUE(still_runs(tool));
      EXPECT_EQ(fs::exists(unpacked), !c.dead_run);
      EXPECT_TRUE(c.dead_run || fs::exists(staging));
      end_child(tool);
    }
    fs::remove_all(staging);
    fs::remove_all(unpacked);
  }
}

}  // namespace
}  // namespace kelp::install
