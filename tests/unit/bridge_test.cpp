/*
 * Sends a Bridge the text messages a page would send and checks the JSON replies and what reached
 * the command handler and the window. The fixture holds the key, configuration, handler and
 * recording window; its helpers build a new Bridge for each message, so calls and window
 * operations add up over a test. Those helpers read the reply as soon as receive returns. The test
 * of a late answer therefore builds its own Bridge and waits on the sink.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/task_runtime.hpp"
#include "shell_config.hpp"

namespace kelp::shell {
namespace {

using nlohmann::json;

// On the origin that test::shell_config sets up: scheme "demo", host "localhost".
constexpr const char* PAGE = "demo://localhost/index.html";

// Keeps the replies as parsed JSON. The lock is needed because a reply may come from a worker
// thread while the test waits or reads.
class RecordingSink final : public ReplySink {
 public:
  void send(std::string reply_json) override {
    std::lock_guard lock(mutex_);
    replies_.push_back(json::parse(reply_json));
    // A promise can be fulfilled only once, and a second set_value would throw. Later replies are
    // still recorded, so a test can see that there were too many.
    if (replies_.size() == 1) first_.set_value();
  }
  std::vector<json> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }
  // May be called once per sink, since a promise gives out its future only once. Running out of
  // time is not reported here; the comparison of replies that follows then fails.
  void wait() { first_.get_future().wait_for(std::chrono::seconds(10)); }

 private:
  std::mutex mutex_;
  std::vector<json> replies_;
  std::promise<void> first_;
};

// Records operations under the names that the page uses for them, so a test can compare both
// directly.
class RecordingWindow final : public WindowControl {
 public:
  void minimize() override { ops.push_back("minimize"); }
  void close() override { ops.push_back("close"); }
  void start_dragging() override { ops.push_back("start_dragging"); }
  std::vector<std::string> ops;
};

// The bridge needs an emitter, but these tests look at no events.
class NullEmitter final : public EventEmitter {
 public:
  void emit(std::string_view, std::string) override {}
};

struct BridgeFixture : ::testing::Test {
  std::string key = make_ipc_key().value();
  AppConfig config = test::shell_config();
  ThreadPoolRunner runner{2};
  RecordingWindow window;
  std::vector<Invocation> invocations;
  // Answers "echo" with its arguments and "twice" by settling three times; no other name.
  CommandHandler handler = [this](TaskRunner&, Invocation inv) {
    // Recorded before the name is looked at, so names that are then turned down count as well.
    invocations.push_back(inv);
    if (inv.name == "echo") {
      // Answers are passed as JSON text, hence the dump here and the inner quotes in the
      // rejections below.
      inv.responder->resolve(inv.args.dump());
      return true;
    }
    if (inv.name == "twice") {
      inv.responder->reject("\"first\"");
      inv.responder->resolve("1");
      inv.responder->reject("\"third\"");
      return true;
    }
    // Tells the bridge that nobody took the command; it then answers "not found" itself.
    return false;
  };

  json send(std::string_view uri, const json& message) { return send_text(uri, message.dump()); }
  // Takes raw text so that malformed JSON can be sent too. Exactly one reply must be there when
  // receive returns, so this fits only handlers that answer at once. Without a reply it returns
  // null after recording the failure.
  json send_text(std::string_view uri, const std::string& text) {
    Bridge bridge(config, key, "main", handler, runner, std::make_shared<NullEmitter>(), window);
    auto sink = std::make_shared<RecordingSink>();
    bridge.receive(uri, text, sink);
    auto replies = sink->replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? json() : replies.front();
  }
  json invoke(const std::string& cmd, json args) {
    return send(PAGE, {{"key", key}, {"kind", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}});
  }
  // The label is the one the message claims; the bridge itself is always built for "main".
  json window_op(const std::string& label, const std::string& op) {
    return send(PAGE, {{"key", key}, {"kind", "window"}, {"label", label}, {"op", op}});
  }
};

json error_reply(std::string_view text) { return {{"ok", false}, {"error", text}}; }

TEST(IpcKey, IsThirtyTwoRandomBytesInHex) {
  const std::string a = make_ipc_key().value();
  const std::string b = make_ipc_key().value();
  // 32 bytes at two hexadecimal digits each; the next line allows lower case only.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(BridgeFixture, RefusesRequestsThatAreNotFromThePageOrLackTheKey) {
  // A valid message, so the rows that use it with another address can be refused only for that
  // address. The name hides the fixture's invoke() within this test.
  const std::string invoke = json{{"key", key}, {"kind", "invoke"}, {"cmd", "echo"}}.dump();
  struct Case {
    std::string uri;
    std::string message;
    std::string error;
  };
  // The host localhost.example.org begins with the right host, so comparing only the start of the
  // address would let it in. A key one character short, and a key that is a number, get the same
  // answer as a missing one.
  const std::vector<Case> cases = {
      {"https://example.org/index.html", invoke,
       "request refused: the page is not on the app origin"},
      {"demo://localhost.example.org/index.html", invoke,
       "request refused: the page is not on the app origin"},
      {"demo://other/index.html", invoke, "request refused: the page is not on the app origin"},
      {"", invoke, "request refused: the page is not on the app origin"},
      {PAGE, "{not json", "request refused: malformed message"},
      {PAGE, "[1,2]", "request refused: malformed message"},
      {PAGE, json{{"kind", "invoke"}, {"cmd", "echo"}}.dump(), "request refused: invalid key"},
      {PAGE, json{{"key", key.substr(1)}, {"kind", "invoke"}, {"cmd", "echo"}}.dump(),
       "request refused: invalid key"},
      {PAGE, json{{"key", std::string(64, '0')}, {"kind", "invoke"}, {"cmd", "echo"}}.dump(),
       "request refused: invalid key"},
      {PAGE, json{{"key", 7}, {"kind", "invoke"}, {"cmd", "echo"}}.dump(),
       "request refused: invalid key"},
      {PAGE, json{{"key", key}, {"kind", "eval"}}.dump(),
       "request refused: unknown kind of message"},
      {PAGE, json{{"key", key}, {"kind", "invoke"}, {"cmd", 3}}.dump(),
       "request refused: malformed message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + " " + c.message);
    EXPECT_EQ(send_text(c.uri, c.message), error_reply(c.error));
  }
  // No refused message got as far as the handler or the window.
  EXPECT_TRUE(invocations.empty());
  EXPECT_TRUE(window.ops.empty());
}

TEST_F(BridgeFixture, RoutesInvocationsToTheHandlerAndWrapsTheAnswer) {
  EXPECT_EQ(invoke("echo", {{"launch", true}}),
            (json{{"ok", true}, {"value", {{"launch", true}}}}));
  // Missing or null arguments reach the handler as an empty object.
  EXPECT_EQ(send(PAGE, {{"key", key}, {"kind", "invoke"}, {"cmd", "echo"}}),
            (json{{"ok", true}, {"value", json::object()}}));
  EXPECT_EQ(invoke("echo", nullptr), (json{{"ok", true}, {"value", json::object()}}));
  // Refused before the handler is called, so it is missing from the count below.
  EXPECT_EQ(invoke("echo", json::array()),
            error_reply("invalid args for command `echo`: expected an object"));
  // Names are compared exactly; the shell answers the ones no handler takes.
  EXPECT_EQ(invoke("Echo", json::object()), error_reply("Command Echo not found"));
  // The space is kept in the name, so the message has two spaces before "not".
  EXPECT_EQ(invoke("echo ", json::object()), error_reply("Command echo  not found"));
  // Three echoes with an object, plus "Echo" and "echo ", which the handler saw and turned down.
  // The check is fatal because the next line reads the first entry.
  ASSERT_EQ(invocations.size(), 5u);
  EXPECT_NE(invocations[0].app, nullptr);
}

// The handler rejects, resolves and rejects again; the first answer stands, and send_text checks
// that no other reply was sent.
TEST_F(BridgeFixture, SettlesEachPromiseOnlyOnce) {
  EXPECT_EQ(invoke("twice", json::object()), error_reply("first"));
}

TEST_F(BridgeFixture, SettlesLaterFromAWorkerThread) {
  handler = [](TaskRunner& tasks, Invocation inv) {
    // The responder is captured by value because the invocation is gone by the time the task runs.
    tasks.spawn([responder = inv.responder] {
      // Gives receive time to return first, so that the answer really arrives later.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      responder->resolve("null");
    });
    return true;
  };
  Bridge bridge(config, key, "main", handler, runner, std::make_shared<NullEmitter>(), window);
  auto sink = std::make_shared<RecordingSink>();
  bridge.receive(PAGE, json{{"key", key}, {"kind", "invoke"}, {"cmd", "slow"}}.dump(), sink);
  sink->wait();
  // Comparing the whole list also shows that there was just one reply.
  EXPECT_EQ(sink->replies(), std::vector<json>{json({{"ok", true}, {"value", nullptr}})});
}

TEST_F(BridgeFixture, PerformsOnlyTheGrantedWindowOperations) {
  for (const char* op : {"minimize", "close", "start_dragging"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(window_op("main", op), (json{{"ok", true}, {"value", nullptr}}));
  }
  EXPECT_EQ(window.ops, (std::vector<std::string>{"minimize", "close", "start_dragging"}));
  // Cleared so that the last check sees only what the refused operations did.
  window.ops.clear();
  for (const char* op : {"set_size", "maximize", "toggle_maximize", "set_resizable", "set_position",
                         "hide", "set_title", "set_decorations", ""}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(window_op("main", op),
              error_reply("window." + std::string(op) +
                          " not allowed on window `main`: not in its grants"));
  }
  // An operation that "main" is granted, but under another label: the answer is about the window,
  // not about grants.
  EXPECT_EQ(window_op("other", "close"), error_reply("window `other` not found"));
  EXPECT_TRUE(window.ops.empty());
}

}  // namespace
}  // namespace kelp::shell
