// run_process_group: a stop ends the program and everything it started, politely first.
#include "core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "files.hpp"
#include "process.hpp"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Waits up to 5 s for `ready`; false when it never held.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Each program writes its process id (the group's) to $1 once it has started what it starts; the
// stop is asked for then.
TEST(RunProcessGroup, StopEndsTheWholeGroupTermFirstKillAfterTheGrace) {
  constexpr std::chrono::milliseconds GRACE{400};
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    bool stop;
    int signal;  // what ended the program; 0: it exited with `code`
    int code;
    double min_s, max_s;       // how long after the stop the call returned
    bool ended_first = false;  // the program ends on its own before the stop
    bool child_left = false;   // what it started still runs once the call has returned
  } cases[] = {
      {"TERM obeyed", "sleep 60 & echo $$ > \"$1\"; wait", true, SIGTERM, 0, 0, 0.3},
      {"TERM ignored: KILL after the grace",
       "trap '' TERM; sleep 60 & echo $$ > \"$1\"; while :; do wait; done", true, SIGKILL, 0, 0.4,
       1.0},
      // The program obeys TERM; what it started ignores it and goes with the group all the same.
      {"a grandchild ended with the group",
       "/bin/sh -c \"trap '' TERM; sleep 60 & wait\" & echo $$ > \"$1\"; wait", true, SIGTERM, 0, 0,
       0.3},
      {"the child already gone", "echo $$ > \"$1\"; exit 3", true, 0, 3, 0, 0.3, true},
      {"never stopped", "echo $$ > \"$1\"; exit 0", false, 0, 0, 0, 0.3},
      // Unguarded and unstopped, nothing ends what the leader left: the call returns with the
      // leader, and its child keeps running.
      {"the leader exits and leaves a child", "sleep 60 & echo $$ > \"$1\"; exit 0", false, 0, 0, 0,
       0.3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pid_file = dir.path() / "pid";
    fs::remove(pid_file);
    StopSource stop;
    auto result = std::async(std::launch::async, [&] {
      return run_process_group("/bin/sh", {"-c", c.script, "sh", pid_file.string()}, stop.token(),
                               GRACE);
    });
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::file_size(pid_file, ec) > 0 && !ec;
    }));
    const pid_t group = std::stoi(read_file(pid_file));
    if (c.ended_first) {
      // Gone and reaped before the stop comes: the stop has no one to signal.
      ASSERT_TRUE(eventually([&] {
        return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      }));
    }
    const auto asked = std::chrono::steady_clock::now();
    if (c.stop) stop.request_stop();
    auto status = result.get();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(status) << status.error().full_message();
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status->raw));
      EXPECT_EQ(WTERMSIG(status->raw), c.signal);
      EXPECT_FALSE(status->exited_normally());
    } else {
      ASSERT_TRUE(status->exited_normally());
      EXPECT_EQ(status->exit_code(), c.code);
    }
    EXPECT_GE(took, c.min_s);
    EXPECT_LT(took, c.max_s);
    if (c.child_left) {
      EXPECT_EQ(test::running_in_group(group).size(), 1u);
      (void)::killpg(group, SIGKILL);  // not to outlive the test
      EXPECT_TRUE(eventually([&] { return test::running_in_group(group).empty(); }));
      continue;
    }
    // Nothing of the group runs once the call has returned (a killed process may take a moment to
    // be gone).
    EXPECT_TRUE(eventually([&] { return test::running_in_group(group).empty(); }))
        << test::running_in_group(group).size() << " left";
  }
}

}  // namespace
}  // namespace kelp
