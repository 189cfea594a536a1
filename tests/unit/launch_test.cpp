/*
 * Checks that launching hands the bundle path to the open tool and returns without waiting for it.
 * A scripted tool logs its arguments and then sleeps, so the tests time the call itself and
 * afterwards poll the log for what was passed.
 */
#include "install/launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_tool.hpp"
#include "os_error.hpp"
#include "server_process.hpp"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using test::logged_calls;
using test::make_fake_tool;
using test::TempDir;

// Waits (up to 10 s) for the tool to have logged `count` calls.
std::vector<std::string> wait_for_calls(const fs::path& log, std::size_t count) {
  // On a timeout the calls logged so far are still returned, so the caller's comparison shows what
  // is missing.
  for (int i = 0; i < 1000 && logged_calls(log).size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return logged_calls(log);
}

TEST(LaunchInstalledApp, OpensTheBundlePathAsOneArgumentWithoutWaiting) {
  TempDir dir;
  const fs::path log = dir.path() / "open.log";
  Settings settings;
  // The tool outlives the call: launching must not wait for it.
  settings.tools.open = make_fake_tool(dir.path() / "open", log, "sleep 3");
  struct Case {
    std::string install_dir, argument;
  } cases[] = {
      {(dir.path() / "no bundle here").string(),
       (dir.path() / "no bundle here/Kelp Studio.app").string()},
      {"relative/dir", "relative/dir/Kelp Studio.app"},
      {"", "Kelp Studio.app"},
  };
  // The log is not cleared between cases, so this list grows with it: the third case waits for
  // three calls.
  std::vector<std::string> expected;
  test::ScopedEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_dir);
    env.set("KELP_STUDIO_INSTALLER_DIR", c.install_dir);
    const auto start = std::chrono::steady_clock::now();
    auto r = install::launch_installed_app(settings);
    // The limit must stay below the tool's 3 second sleep, or a launch that waits would pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(r) << r.error().full_message();
    expected.push_back("[" + c.argument + "]");
    EXPECT_EQ(wait_for_calls(log, expected.size()), expected);
  }
}

TEST(LaunchInstalledApp, ToolThatCannotStartIsTheOnlyFailure) {
  TempDir dir;
  Settings settings;
  settings.tools.open = dir.path() / "missing-open";
  test::ScopedEnv env;
  env.set("KELP_STUDIO_INSTALLER_DIR", dir.path().string());
  auto r = install::launch_installed_app(settings);
  ASSERT_FALSE(r);
  // A failed start must reach the caller even though the tool's exit is not awaited.
  EXPECT_EQ(r.error().levels(), std::vector<std::string>{test::os_error(ENOENT)});
}

}  // namespace
}  // namespace kelp
