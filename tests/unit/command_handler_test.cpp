#include "app/command_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

#include "core/task_runtime.hpp"
#include "recording_shell.hpp"
#include "scoped_env.hpp"
#include "server_process.hpp"

namespace kelp {
namespace {

using test::RecordingEmitter;
using test::RecordingResponder;

TEST(HandleCommand, UnknownNamesAreNotTaken) {
  InstallRuns runs;
  ReleaseChecks checks;
  ThreadPoolRunner runner(1);
  auto settings = std::make_shared<const Settings>();
  for (const char* name : {"Install", "install ", "", "release-info", "openApp"}) {
    SCOPED_TRACE(name);
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(handle_command(settings, runs, checks, runner,
                                {name, nlohmann::json::object(), responder, nullptr}));
  }
  EXPECT_EQ(command_not_found_message("Install"), "Command Install not found");
}

TEST(HandleCommand, InstallRejectsBadLaunchArgumentWithoutEvents) {
  struct Case {
    nlohmann::json args;
    std::string rejection;
  } cases[] = {
      {nlohmann::json::object(),
       "invalid args `launch` for command `install`: command install missing required key launch"},
      {{{"launch", "true"}},
       "invalid args `launch` for command `install`: type must be boolean, but is string"},
      {{{"launch", 1}},
       "invalid args `launch` for command `install`: type must be boolean, but is number"},
      {{{"launch", nullptr}},
       "invalid args `launch` for command `install`: type must be boolean, but is null"},
      {{{"launch", nlohmann::json::array()}},
       "invalid args `launch` for command `install`: type must be boolean, but is array"},
  };
  InstallRuns runs;
  ReleaseChecks checks;
  ThreadPoolRunner runner(1);
  auto settings = std::make_shared<const Settings>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto responder = std::make_shared<RecordingResponder>();
    auto emitter = std::make_shared<RecordingEmitter>();
    auto result = responder->settled();
    ASSERT_TRUE(
        handle_command(settings, runs, checks, runner, {"install", c.args, responder, emitter}));
    auto r = result.get();
    EXPECT_EQ(r.kind, "reject");
    EXPECT_EQ(nlohmann::json::parse(r.json), c.rejection);
    EXPECT_TRUE(emitter->events().empty());
  }
}

// Both answer at once, on the calling thread, whatever the arguments.
test::Settled answer_now(InstallRuns& runs, ReleaseChecks& checks,
                         const std::shared_ptr<const Settings>& settings, const std::string& name) {
  ThreadPoolRunner runner(1);
  auto responder = std::make_shared<RecordingResponder>();
  auto settled = responder->settled();
  EXPECT_TRUE(
      handle_command(settings, runs, checks, runner, {name, {{"x", 1}}, responder, nullptr}));
  EXPECT_EQ(settled.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  return settled.get();
}

test::Settled answer_now(InstallRuns& runs, const std::shared_ptr<const Settings>& settings,
                         const std::string& name) {
  ReleaseChecks none;
  return answer_now(runs, none, settings, name);
}

// The answer of a command that answers from a task.
test::Settled answer_from_task(InstallRuns& runs, const std::shared_ptr<const Settings>& settings,
                               const std::string& name) {
  ThreadPoolRunner runner(1);
  ReleaseChecks checks;
  auto responder = std::make_shared<RecordingResponder>();
  auto settled = responder->settled();
  EXPECT_TRUE(
      handle_command(settings, runs, checks, runner, {name, {{"x", 1}}, responder, nullptr}));
  EXPECT_EQ(settled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return settled.get();
}

TEST(HandleCommand, CancelInstallSaysWhetherARunWillStop) {
  InstallRuns runs;
  auto settings = std::make_shared<const Settings>();
  EXPECT_EQ(answer_now(runs, settings, "cancel_install").json, "false");  // none runs

  auto run = runs.start();
  EXPECT_EQ(answer_now(runs, settings, "cancel_install").json, "true");
  EXPECT_TRUE(run->requested());
  EXPECT_FALSE(run->commit());  // the run, asked to stop first, must not swap

  auto swapping = runs.start();
  runs.finished(run);
  ASSERT_TRUE(swapping->commit());
  EXPECT_EQ(answer_now(runs, settings, "cancel_install").json, "false");  // past its swap
  EXPECT_FALSE(swapping->requested());
  runs.finished(swapping);
}

// A release check whose server took the connection and says nothing: Cancel answers the check at
// once and ends its request, so that its task is over too.
TEST(HandleCommand, CancelReleaseInfoAnswersTheCheckAtOnceAndEndsItsRequest) {
  using std::chrono::milliseconds;
  test::ServerProcess server({"--routes", R"({"/latest.json": {"stall_before": 60}})"});
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("KELP_STUDIO_INSTALLER_MANIFEST", server.url("/latest.json"));
  env.set("KELP_STUDIO_INSTALLER_DIR", (dir.path() / "Applications").string());
  InstallRuns runs;
  ReleaseChecks checks;
  auto settings = std::make_shared<const Settings>();
  auto responder = std::make_shared<RecordingResponder>();
  auto settled = responder->settled();
  std::chrono::steady_clock::time_point asked;
  {
    ThreadPoolRunner runner(1);
    ASSERT_TRUE(handle_command(settings, runs, checks, runner,
                               {"release_info", nlohmann::json::object(), responder, nullptr}));
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_EQ(settled.wait_for(milliseconds(0)), std::future_status::timeout);
    asked = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_now(runs, checks, settings, "cancel_release_info").json, "true");
    ASSERT_EQ(settled.wait_for(milliseconds(0)), std::future_status::ready);
    const auto answer = settled.get();
    EXPECT_EQ(answer.kind, "reject");
    EXPECT_EQ(answer.json, "\"release check cancelled\"");
  }  // the runner joins its worker: the check's task has ended
  EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(300));
  EXPECT_EQ(answer_now(runs, checks, settings, "cancel_release_info").json, "false");  // none left
}

// The end of the process: a run that will stop answers at once, before it has cleaned up; one
// past its swap answers itself. The wait ends when the runs have finished, or at the limit.
TEST(InstallRuns, StopForExitAnswersAtOnceThenWaitsForTheCleanUp) {
  using std::chrono::milliseconds;
  InstallRuns runs;
  auto stoppable_answer = std::make_shared<RecordingResponder>();
  auto swapping_answer = std::make_shared<RecordingResponder>();
  auto stoppable_settled = stoppable_answer->settled();
  auto swapping_settled = swapping_answer->settled();
  auto stoppable = runs.start(stoppable_answer);
  auto swapping = runs.start(swapping_answer);
  ASSERT_TRUE(swapping->commit());

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(runs.stop_for_exit(milliseconds(200)));  // neither has finished
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(200));
  ASSERT_EQ(stoppable_settled.wait_for(milliseconds(0)), std::future_status::ready);
  const auto answer = stoppable_settled.get();
  EXPECT_EQ(answer.kind, "reject");
  EXPECT_EQ(answer.json, "\"installation cancelled\"");
  EXPECT_TRUE(stoppable->requested());
  EXPECT_EQ(swapping_settled.wait_for(milliseconds(0)), std::future_status::timeout);
  stoppable_answer->reject("\"the run's own, too late\"");  // dropped

  std::thread finishing([&] {
    std::this_thread::sleep_for(milliseconds(50));
    runs.finished(stoppable);
    runs.finished(swapping);
  });
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(runs.stop_for_exit(milliseconds(5000)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
  finishing.join();
}

// A run that starts while a stopped one cleans up waits for that one alone: not for a run that was
// not stopped, not past the limit, and not once it is stopped itself.
TEST(InstallRuns, AStartingRunWaitsForTheStoppedOnes) {
  using std::chrono::milliseconds;
  const auto waited = [](const std::function<bool()>& wait) {
    const auto started = std::chrono::steady_clock::now();
    const bool none_left = wait();
    return std::make_pair(none_left, std::chrono::steady_clock::now() - started);
  };
  InstallRuns runs;
  auto going = runs.start();
  auto starting = runs.start();
  auto [none, took] = waited([&] { return runs.wait_for_stopped(starting, milliseconds(5000)); });
  EXPECT_TRUE(none);
  EXPECT_LT(took, milliseconds(100));  // `going` was never asked to stop

  ASSERT_TRUE(going->request());
  std::tie(none, took) = waited([&] { return runs.wait_for_stopped(starting, milliseconds(200)); });
  EXPECT_FALSE(none);
  EXPECT_GE(took, milliseconds(200));

  std::thread finishing([&] {
    std::this_thread::sleep_for(milliseconds(100));
    runs.finished(going);
  });
  std::tie(none, took) =
      waited([&] { return runs.wait_for_stopped(starting, milliseconds(5000)); });
  finishing.join();
  EXPECT_TRUE(none);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(2000));

  // Cancel during the wait stops the waiting run too, which then waits no more.
  auto cleaning = runs.start();
  ASSERT_TRUE(cleaning->request());
  std::thread cancelling([&] {
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(runs.cancel());
  });
  std::tie(none, took) =
      waited([&] { return runs.wait_for_stopped(starting, milliseconds(5000)); });
  cancelling.join();
  EXPECT_FALSE(none);
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_TRUE(starting->requested());
  runs.finished(cleaning);
  runs.finished(starting);
}

TEST(HandleCommand, SupportDetailsMaskThePasswordOfTheUrlInForce) {
  struct Case {
    const char* variable;  // KELP_STUDIO_INSTALLER_MANIFEST, or none
    std::string manifest_url;
  } cases[] = {
      {nullptr, "https://releases.invalid/kelp-studio/latest.json"},
      {"https://ann:hunter2@127.0.0.1:9/latest.json", "https://ann:***@127.0.0.1:9/latest.json"},
      {"http://ann@127.0.0.1/l.json", "http://ann@127.0.0.1/l.json"},
  };
  InstallRuns runs;
  Settings settings;
  settings.default_manifest_url = "https://releases.invalid/kelp-studio/latest.json";
  auto shared = std::make_shared<const Settings>(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_url);
    test::ScopedEnv env;
    if (c.variable) {
      env.set("KELP_STUDIO_INSTALLER_MANIFEST", c.variable);
    } else {
      env.unset("KELP_STUDIO_INSTALLER_MANIFEST");
    }
    auto answer = answer_from_task(runs, shared, "support_details");
    ASSERT_EQ(answer.kind, "resolve");
    // The keys in this order; the system as the kernel and the distribution name it.
    const auto details = nlohmann::ordered_json::parse(answer.json);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details.begin().key(), "installer_version");
    EXPECT_EQ(details["installer_version"], "0.1.0");
    EXPECT_EQ(details["manifest_url"], c.manifest_url);
    const std::string system = details["system"];
    EXPECT_NE(system.find("Linux "), std::string::npos) << system;
    EXPECT_EQ(std::next(details.begin(), 1).key(), "system");
  }
}

}  // namespace
}  // namespace kelp
