#include "http/transfer_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kelp::http {
namespace {

using Clock = TransferWatch::Clock;
using std::chrono::milliseconds;

// The product's limits: the rules are judged on a clock of our own, so no case waits.
const ClientTimeouts PRODUCT;

struct Arrival {
  long ms;  // after the connection was up
  std::uint64_t bytes;
};

// `bytes` every `step` ms from `from` to `to` (both included).
std::vector<Arrival> every(long from, long step, long to, std::uint64_t bytes) {
  std::vector<Arrival> out;
  for (long t = from; t <= to; t += step) out.push_back({t, bytes});
  return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char* name(TransferVerdict v) {
  switch (v) {
    case TransferVerdict::go_on:
      return "go_on";
    case TransferVerdict::no_answer:
      return "no_answer";
    case TransferVerdict::stalled:
      return "stalled";
    case TransferVerdict::too_slow:
      return "too_slow";
  }
  return "?";
}

TEST(TransferWatch, FloorHoldsInEveryWindowNotOnAverage) {
  using V = TransferVerdict;
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::pair<long, V>> checks;  // at ms, what the rules say
  } cases[] = {
      {"silent after connecting", {}, {{59999, V::go_on}, {60000, V::no_answer}}},
      {"answered, then silent",
       {{1000, 100}, {2000, 2000}},
       {{61999, V::go_on}, {62000, V::stalled}}},
      {"a byte every 50 s never stalls but crawls",
       every(50000, 50000, 150000, 1),
       {{59999, V::go_on}, {60000, V::too_slow}}},
      // 1,000 bytes every 50 s is 20 B/s on average, above the floor's 17 B/s; yet the window
      // after each burst holds one burst alone. A byte that came at the window's start is out.
      {"bursts that keep the average but not the window",
       every(1000, 50000, 151000, 1000),
       {{60500, V::go_on}, {60999, V::go_on}, {61000, V::too_slow}}},
      {"1,024 bytes in every window, in bursts",
       every(500, 59000, 177500, 1024),
       {{60000, V::go_on}, {117900, V::go_on}, {176900, V::go_on}, {200000, V::go_on}}},
      // An average since the start would stay far above the floor for hours.
      {"a fast start, then a crawl",
       std::vector<Arrival>{{1000, 10u << 20}} + every(2000, 1000, 200000, 10),
       {{60999, V::go_on}, {61000, V::too_slow}}},
      {"17 bytes a second is under 1 KB a minute",
       every(1000, 1000, 120000, 17),
       {{59999, V::go_on}, {60000, V::too_slow}}},
      {"18 bytes a second is over it",
       every(1000, 1000, 120000, 18),
       {{60000, V::go_on}, {90000, V::go_on}, {120000, V::go_on}}},
      {"many small pieces, each byte counted once",
       every(10, 10, 70000, 1),
       {{60000, V::go_on}, {70000, V::go_on}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point t0 = Clock::now();
    TransferWatch watch(PRODUCT);
    watch.connected(t0);
    auto next = c.arrivals.begin();
    for (const auto& [at, expected] : c.checks) {
      for (; next != c.arrivals.end() && next->ms <= at; ++next)
        watch.received(next->bytes, t0 + milliseconds(next->ms));
      EXPECT_STREQ(name(watch.verdict(t0 + milliseconds(at))), name(expected)) << "at " << at;
    }
  }
}

TEST(TransferWatch, CountsFromTheConnectionAndKeepsEarlierBytes) {
  const Clock::time_point t0 = Clock::now();
  TransferWatch watch(PRODUCT);
  // Not connected: no rule applies, however long.
  EXPECT_EQ(watch.verdict(t0 + std::chrono::hours(1)), TransferVerdict::go_on);
  // Bytes handed over before the connection was noticed count from the moment it was up.
  watch.received(2000, t0 + milliseconds(100));
  watch.connected(t0);
  watch.connected(t0 + std::chrono::seconds(30));  // the first moment stands
  EXPECT_EQ(watch.verdict(t0 + milliseconds(60099)), TransferVerdict::go_on);
  EXPECT_EQ(watch.verdict(t0 + milliseconds(60100)), TransferVerdict::stalled);
}

TEST(TransferWatch, TextsNameTheLimits) {
  ClientTimeouts shortened{std::chrono::seconds(15), std::chrono::seconds(2), 1024,
                           std::chrono::seconds(3)};
  struct Case {
    TransferVerdict verdict;
    ClientTimeouts limits;
    std::string text;
  } cases[] = {
      {TransferVerdict::too_slow, PRODUCT, "download too slow: less than 1 KB in 60 seconds"},
      {TransferVerdict::too_slow, shortened, "download too slow: less than 1 KB in 3 seconds"},
      {TransferVerdict::no_answer, PRODUCT, "the server did not answer within 60 seconds"},
      {TransferVerdict::stalled, shortened, "connection stalled: no data received for 2 seconds"},
      {TransferVerdict::go_on, PRODUCT, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict_text(c.verdict, c.limits), c.text);
  EXPECT_EQ(PRODUCT.floor_bytes, 1024u);
  EXPECT_EQ(PRODUCT.floor_window, std::chrono::seconds(60));
  EXPECT_EQ(PRODUCT.stall, std::chrono::seconds(60));
}

}  // namespace
}  // namespace kelp::http
