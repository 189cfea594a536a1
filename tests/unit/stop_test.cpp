#include "core/stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kelp {
namespace {

using namespace std::chrono_literals;

TEST(Stop, DefaultTokenNeverStopsAndSleepsTheWholeDelay) {
  const StopToken never;
  EXPECT_FALSE(never.stop_requested());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(never.sleep_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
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

TEST(Stop, ManyThreadsSeeOneStop) {
  StopSource source;
  std::vector<std::future<bool>> sleepers;
  for (int i = 0; i < 8; ++i) {
    sleepers.push_back(
        std::async(std::launch::async, [t = source.token()] { return t.sleep_for(10s); }));
  }
  std::this_thread::sleep_for(20ms);
  auto a = std::async(std::launch::async, [&] { return source.request_stop(); });
  auto b = std::async(std::launch::async, [&] { return source.request_stop(); });
  EXPECT_NE(a.get(), b.get());  // exactly one of the two made the stop
  for (auto& s : sleepers) EXPECT_FALSE(s.get());
}

}  // namespace
}  // namespace kelp
