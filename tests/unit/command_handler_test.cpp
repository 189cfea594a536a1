#include "app/command_handler.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/task_runtime.hpp"
#include "recording_shell.hpp"

namespace kelp {
namespace {

using test::RecordingEmitter;
using test::RecordingResponder;

TEST(HandleCommand, UnknownNamesAreNotTaken) {
  ThreadPoolRunner runner(1);
  auto settings = std::make_shared<const Settings>();
  for (const char* name : {"Install", "install ", "", "release-info", "openApp"}) {
    SCOPED_TRACE(name);
    auto responder = std::make_shared<RecordingResponder>();
    EXPECT_FALSE(
        handle_command(settings, runner, {name, nlohmann::json::object(), responder, nullptr}));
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
  ThreadPoolRunner runner(1);
  auto settings = std::make_shared<const Settings>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto responder = std::make_shared<RecordingResponder>();
    auto emitter = std::make_shared<RecordingEmitter>();
    auto result = responder->settled();
    ASSERT_TRUE(handle_command(settings, runner, {"install", c.args, responder, emitter}));
    auto r = result.get();
    EXPECT_EQ(r.kind, "reject");
    EXPECT_EQ(nlohmann::json::parse(r.json), c.rejection);
    EXPECT_TRUE(emitter->events().empty());
  }
}

}  // namespace
}  // namespace kelp
