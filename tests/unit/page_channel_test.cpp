// The order the page hears things in, whichever backend carries it.
#include "shell/page_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelp::shell {
namespace {

// A main loop the test turns by hand: tasks queue from any thread and run in order when the
// test turns it; a timed task runs only once nothing else is queued, as a real timer would.
class TestLoop final : public PageTarget {
 public:
  void run_on_main(std::function<void()> task) override { push(std::move(task)); }
  void run_on_main_after(std::chrono::milliseconds, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    timed_.push_back(std::move(task));
  }
  bool page_alive() const override { return alive; }
  void evaluate(const std::string& script) override { page.push_back("events:" + script); }

  void turn() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        auto& queue = tasks_.empty() ? timed_ : tasks_;
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.pop_front();
      }
      task();
    }
  }

  bool alive = true;
  std::vector<std::string> page;  // what reached the page, in order

 private:
  void push(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> timed_;
};

TEST(PageChannel, ReplyComesAfterTheEventsSentBeforeItAndOnlyOnce) {
  TestLoop loop;
  PageChannel channel(loop);
  auto sink = channel.reply_sink([&](const std::string& json) { loop.page.push_back(json); });
  // A worker sends progress and then settles the request, as an install task does.
  std::thread worker([&] {
    channel.events()->emit("download", R"({"done":1})");
    channel.events()->emit("download", R"({"done":2})");
    sink->send(R"({"ok":true})");
    sink->send(R"({"ok":"again"})");
  });
  worker.join();
  sink.reset();
  loop.turn();
  ASSERT_EQ(loop.page.size(), 2u);
  EXPECT_EQ(loop.page[0].rfind("events:", 0), 0u);
  EXPECT_NE(loop.page[0].find(R"({"done":1})"), std::string::npos);
  EXPECT_LT(loop.page[0].find(R"({"done":1})"), loop.page[0].find(R"({"done":2})"));
  EXPECT_EQ(loop.page[1], R"({"ok":true})");
}

TEST(PageChannel, UnsettledRequestIsAnsweredAndNothingReachesAGonePage) {
  TestLoop loop;
  PageChannel channel(loop);
  channel.reply_sink([&](const std::string& json) { loop.page.push_back(json); });
  loop.turn();
  ASSERT_EQ(loop.page.size(), 1u);
  EXPECT_EQ(loop.page[0], unanswered_reply());

  loop.page.clear();
  auto sink = channel.reply_sink([&](const std::string& json) { loop.page.push_back(json); });
  channel.events()->emit("install", "null");
  sink->send("{}");
  loop.alive = false;  // the window closed before the main loop came round
  loop.turn();
  EXPECT_TRUE(loop.page.empty());
}

}  // namespace
}  // namespace kelp::shell
