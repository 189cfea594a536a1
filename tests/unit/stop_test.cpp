#include "core/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kelp {
namespace {

using namespace std::chrono_literals;

TEST(Stop, DefaultTokenNeverStopsAndSleepsTheWholeDelay) {
  const StopToken never;
  EXPECT_FALSE(never.stop_possible());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(never.sleep_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  bool ran = false;
  {
    StopCallback cb(never, [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

TEST(Stop, StopBeforeTheWaitReturnsAtOnce) {
  StopSource source;
  EXPECT_TRUE(source.request_stop());
  EXPECT_FALSE(source.request_stop());  // only the first call makes the stop
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(source.token().sleep_for(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Stop, StopFromAnotherThreadEndsAWaitUnderWay) {
  StopSource source;
  const StopToken token = source.token();
  std::promise<void> waiting;
  auto sleeper = std::async(std::launch::async, [&] {
    waiting.set_value();
    const auto start = std::chrono::steady_clock::now();
    const bool whole = token.sleep_for(10s);
    return std::pair{whole, std::chrono::steady_clock::now() - start};
  });
  waiting.get_future().wait();
  std::this_thread::sleep_for(50ms);
  source.request_stop();
  const auto [whole, took] = sleeper.get();
  EXPECT_FALSE(whole);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(token.stop_requested());
}

TEST(Stop, CallbacksRunOnceOnStopAndAtOnceWhenRegisteredAfter) {
  StopSource source;
  int before = 0, after = 0, gone = 0;
  StopCallback first(source.token(), [&] { ++before; });
  {
    StopCallback dropped(source.token(), [&] { ++gone; });
  }
  source.request_stop();
  source.request_stop();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(gone, 0);  // deregistered before the stop: never runs
  StopCallback late(source.token(), [&] { ++after; });
  EXPECT_EQ(after, 1);
}

TEST(Stop, DeregisteringWaitsForARunUnderWayOnAnotherThread) {
  StopSource source;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  auto callback = std::make_unique<StopCallback>(source.token(), [&] {
    entered.set_value();
    std::this_thread::sleep_for(100ms);
    finished = true;
  });
  auto stopper = std::async(std::launch::async, [&] { source.request_stop(); });
  entered.get_future().wait();
  callback.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished);
  stopper.get();
}

TEST(Stop, ACallbackMayDeregisterItselfAndOthers) {
  StopSource source;
  int other_ran = 0;
  std::unique_ptr<StopCallback> self, other;
  self = std::make_unique<StopCallback>(source.token(), [&] {
    other.reset();
    self.reset();
  });
  other = std::make_unique<StopCallback>(source.token(), [&] { ++other_ran; });
  source.request_stop();
  EXPECT_EQ(other_ran, 0);
  EXPECT_EQ(self, nullptr);
}

TEST(Stop, ManyThreadsSeeOneStop) {
  StopSource source;
  std::atomic<int> callbacks{0};
  std::vector<std::future<bool>> sleepers;
  std::vector<std::unique_ptr<StopCallback>> registered;
  for (int i = 0; i < 8; ++i) {
    sleepers.push_back(
        std::async(std::launch::async, [t = source.token()] { return t.sleep_for(10s); }));
    registered.push_back(
        std::make_unique<StopCallback>(source.token(), [&] { callbacks.fetch_add(1); }));
  }
  std::this_thread::sleep_for(20ms);
  auto a = std::async(std::launch::async, [&] { return source.request_stop(); });
  auto b = std::async(std::launch::async, [&] { return source.request_stop(); });
  EXPECT_NE(a.get(), b.get());  // exactly one of the two made the stop
  for (auto& s : sleepers) EXPECT_FALSE(s.get());
  EXPECT_EQ(callbacks.load(), 8);
}

}  // namespace
}  // namespace kelp
