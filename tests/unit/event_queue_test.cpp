/*
 * Checks the queue that turns emitted events into page scripts for the main thread: emit() may be
 * called from other threads, the wake callback runs when a batch begins, and drain() returns the
 * pending scripts joined in order and leaves the queue empty.
 */
#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/page_scripts.hpp"

namespace kelp::shell {
namespace {

TEST(EventQueue, WakesOncePerBatchAndDropsNonJson) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  EXPECT_EQ(queue.drain(), "");
  queue.emit("a", "1");
  queue.emit("b", "2");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.drain(), event_script("a", "1") + event_script("b", "2"));
  // Dropped without a wake, so the next good event still counts as the first of its batch and
  // brings the second wake.
  queue.emit("e", "not json");
  EXPECT_EQ(wakes, 1);
  queue.emit("c", "3");
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.drain(), event_script("c", "3"));
}

TEST(EventQueue, KeepsEachSendersOrderWhileTheMainThreadDrains) {
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; });
  constexpr int SENDERS = 4, EVENTS = 500;
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < SENDERS; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < EVENTS; ++i) queue.emit("e" + std::to_string(s), std::to_string(i));
      ++finished;
    });
  }
  std::string all;
  while (finished.load() < SENDERS) all += queue.drain();
  for (auto& t : senders) t.join();
  all += queue.drain();

  for (int s = 0; s < SENDERS; ++s) {
    // Searching on from the last match proves order per sender only; events of different senders
    // may mix.
    std::size_t at = 0;
    for (int i = 0; i < EVENTS; ++i) {
      const std::string one = event_script("e" + std::to_string(s), std::to_string(i));
      const std::size_t found = all.find(one, at);
      ASSERT_NE(found, std::string::npos)
          << "sender " << s << " event " << i << " lost or out of order";
      at = found + one.size();
    }
  }
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace kelp::shell
