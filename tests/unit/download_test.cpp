/*
 * Runs download_archive against a local test server whose routes are described in JSON, and checks
 * the bytes, the progress reports and the error texts that come back. The helper download() makes
 * a fresh client for each call and gathers the outcome, the reports and the observed pieces into
 * one Download, which tests compare with a computable byte pattern. Cases with fixed routes share
 * one server process for their suite; those on resuming start their own, since a route's answer
 * can depend on how many requests came before.
 */
#include "install/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "server_process.hpp"

namespace kelp::install {
namespace {

using test::ServerProcess;

const StopToken NO_STOP;  // a token nothing stops

// One progress call as it was made: total repeats the announced length, and is 0 when the server
// gave none, as for a chunked body.
struct Event {
  std::uint64_t done, total;
};

struct Download {
  Result<ArchiveBuffer> result = fail(std::string("not run"));
  std::vector<Event> events;
  std::string observed;  // every piece the observer saw, in order
};

// Resumes in tests wait a moment only.
const std::chrono::milliseconds SHORT_DELAYS[] = {
    std::chrono::milliseconds(5), std::chrono::milliseconds(5), std::chrono::milliseconds(5)};

// The limit the oversize case downloads against: the rule is the same for any limit, and a few
// mebibytes move in a blink where the product's 512 MiB took seconds.
constexpr std::uint64_t TEST_LIMIT = 4 * 1024 * 1024;

// Runs one download from start to end and records what both callbacks were given. The defaults
// suit a case that should not stall: 60 seconds without data, three short pauses and so at most
// three resumes, and the product's limit. With observe off the observer is still called but copies
// nothing.
Download download(const std::string& url, std::chrono::seconds stall = std::chrono::seconds(60),
                  bool observe = true,
                  std::span<const std::chrono::milliseconds> delays = SHORT_DELAYS,
                  std::uint64_t limit = MAX_DOWNLOAD_BYTES) {
  Download d;
  Settings settings;
  auto client = http::http_client(settings, {std::chrono::seconds(15), stall});
  EXPECT_TRUE(client);
  d.result = download_archive(
      *client, url, NO_STOP,
      [&](std::uint64_t done, std::uint64_t total) {
        d.events.push_back({done, total});
      },
      [&](std::span<const std::uint8_t> piece) {
        if (observe) d.observed.append(piece.begin(), piece.end());
      },
      delays, limit);
  return d;
}

// Valid only after a success: it reads the buffer through the result without checking it, so
// callers test d.result first.
std::string body_text(const Download& d) {
  auto bytes = d.result->bytes();
  return std::string(bytes.begin(), bytes.end());
}

// Byte i is (seed + i) % 256, so misplaced data shows: at offset 100000 the pattern holds 160, and
// a body wrongly started again there would bring 0. Seed 7 differs from seed 0 at every offset.
std::string generated(std::size_t n, unsigned seed = 0) {  // the server's body_size pattern
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i) % 256);
  return s;
}

// Header fields for a route: [[name, value], ...].
nlohmann::json fields(std::initializer_list<std::pair<std::string, std::string>> list) {
  // Begins as an array, so that an empty list gives [] and not null. The pairs are wrapped in
  // arrays by hand too, because nlohmann reads a braced list of string-led pairs as an object,
  // which keeps no order and drops repeated names.
  auto out = nlohmann::json::array();
  for (const auto& [name, value] : list) out.push_back(nlohmann::json::array({name, value}));
  return out;
}

std::string error_text(const Download& d) {
  return d.result ? "success" : d.result.error().full_message();
}

// One server process serves the whole suite, so these routes must answer the same for every
// request; none uses "attempts", whose answers depend on the count.
class DownloadArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The length /overannounced promises, 600000000, lies above the product's limit of 536870912
    // bytes, while its body is just 1000.
    nlohmann::json routes = {
        {"/sized", {{"body_size", 300000}}},
        {"/large", {{"body_size", 8 * 1024 * 1024}}},
        {"/chunked",
         {{"body_size", 100000},
          {"chunked", true},
          {"trailers", nlohmann::json::array({nlohmann::json::array({"x-checksum", "abc"})})}}},
        {"/empty", {{"body", ""}}},
        {"/missing", {{"status", 404}}},
        {"/broken", {{"status", 500}, {"reason", "Kaputt"}}},
        {"/moved", {{"status", 302}, {"body", "not followed"}}},
        {"/cut", {{"body_size", 100000}, {"stop_after", 50000}}},
        {"/stall", {{"body_size", 100000}, {"stall_after", 40000}, {"stall_seconds", 30}}},
        {"/overannounced", {{"body_size", 1000}, {"content_length", 600000000}}},
        {"/oversized", {{"body_size", TEST_LIMIT + 1}, {"content_length", false}}},
        {"/at-limit", {{"body_size", TEST_LIMIT}}},
        {"/past-limit", {{"body_size", TEST_LIMIT + 1}, {"content_length", TEST_LIMIT + 1}}},
        {"/far-past-limit", {{"body_size", TEST_LIMIT + 1}, {"content_length", 1000 * TEST_LIMIT}}},
    };
    server_ = new ServerProcess({"--routes", routes.dump()});
  }
  static void TearDownTestSuite() { delete server_; }
  static std::string url(const std::string& path) { return server_->url(path); }
  static ServerProcess* server_;
};
ServerProcess* DownloadArchive::server_ = nullptr;

TEST_F(DownloadArchive, BodiesArriveWholeWithOneReportPerPiece) {
  struct Case {
    const char* path;
    std::string body;
    std::uint64_t total;
  } cases[] = {
      {"/sized", generated(300000), 300000},
      {"/chunked", generated(100000), 0},  // no announced length; trailers are no body
      {"/empty", "", 0},
      {"/moved", "not followed", 12},  // a redirect without a location is taken as it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto d = download(url(c.path));
    ASSERT_TRUE(d.result) << error_text(d);
    EXPECT_EQ(body_text(d), c.body);
    EXPECT_EQ(d.observed, c.body);
    if (c.body.empty()) {
      EXPECT_TRUE(d.events.empty());
      continue;
    }
    ASSERT_FALSE(d.events.empty());
    std::uint64_t previous = 0;
    for (const auto& e : d.events) {
      // Strictly rising from 0: no report repeats a count, and the first already has bytes in it.
      EXPECT_GT(e.done, previous);
      EXPECT_EQ(e.total, c.total);
      previous = e.done;
    }
    EXPECT_EQ(d.events.back().done, c.body.size());
  }
}

TEST_F(DownloadArchive, ReportsPerPieceOfManyBytesNotPerDelivery) {
  const auto started = std::chrono::steady_clock::now();
  auto d = download(url("/large"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(d.result) << error_text(d);
  const std::uint64_t size = 8 * 1024 * 1024;
  ASSERT_FALSE(d.events.empty());
  EXPECT_LT(d.events.front().done, PROGRESS_PIECE_BYTES);  // the first bytes show at once
  EXPECT_EQ(d.events.back().done, size);
  // One report per PROGRESS_PIECE_BYTES, plus the first and the last, plus one per interval
  // on a slow machine; libcurl alone would make 512.
  const auto intervals = static_cast<std::uint64_t>(elapsed / PROGRESS_INTERVAL);
  // The 512 is 8388608 bytes in libcurl's usual deliveries of 16384. The clock starts before the
  // client is made, so the interval allowance spans the whole transfer and a slow machine raises
  // the bound along with the reports.
  EXPECT_LE(d.events.size(), size / PROGRESS_PIECE_BYTES + 2 + intervals);
}

// Prefixes are compared because what follows them can come from libcurl or the system and may vary
// between machines.
TEST_F(DownloadArchive, FailuresCarryTheirTexts) {
  const std::string closed = "http://127.0.0.1:9/archive";
  struct Case {
    std::string url, prefix;
  } cases[] = {
      {url("/missing"),
       "HTTP status client error (404 Not Found) for url (" + url("/missing") + ")"},
      {url("/broken"), "HTTP status server error (500 Kaputt) for url (" + url("/broken") + ")"},
      {url("/cut"), "download interrupted: request or response body error: "},
      {url("/overannounced"), "download interrupted: request or response body error: "},
      {closed, "error sending request for url (" + closed + "): "},
      {"ftp://127.0.0.1/archive", "builder error for url (ftp://127.0.0.1/archive)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto d = download(c.url);
    const std::string got = error_text(d);
    EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << got;
    if (c.url == url("/missing") || c.url == url("/broken")) {
      EXPECT_EQ(got, c.prefix);  // a status error stands alone
    }
  }
  // The announced length is believed for the reports, not for the memory reserved.
  auto d = download(url("/overannounced"));
  ASSERT_FALSE(d.events.empty());
  EXPECT_EQ(d.events.back().total, 600000000u);
}

TEST_F(DownloadArchive, StalledTransferIsInterrupted) {
  // The server goes quiet for 30 seconds and the client gives up after 1, so the client's own rule
  // ends the transfer.
  auto d = download(url("/stall"), std::chrono::seconds(1));
  const std::string got = error_text(d);
  EXPECT_EQ(got.rfind("download interrupted: ", 0), 0u) << got;
  EXPECT_NE(got.find("stalled"), std::string::npos) << got;
  ASSERT_FALSE(d.events.empty());
  // At most, not exactly: a report may lag behind the bytes that arrived, but it can't count more
  // than the server sent.
  EXPECT_LE(d.events.back().done, 40000u);
}

TEST_F(DownloadArchive, MoreThanTheLimitIsRefused) {
  auto d = download(url("/oversized"), std::chrono::seconds(60), false, SHORT_DELAYS, TEST_LIMIT);
  EXPECT_EQ(error_text(d), "download is unexpectedly large");
  ASSERT_FALSE(d.events.empty());
  EXPECT_LE(d.events.back().done, TEST_LIMIT);
  // The refusal must come late, near the limit: of 4194304 bytes, more than 3145728 were reported
  // first. The margin of 1 MiB leaves room for reports that are made per piece and not per byte.
  EXPECT_GT(d.events.back().done, TEST_LIMIT - 1024 * 1024);
  EXPECT_EQ(MAX_DOWNLOAD_BYTES, 512u * 1024 * 1024);  // the product's own limit
}

// The check of an announced length (the room on disk) judges only lengths the limit allows; a
// larger one is read until the received bytes pass the limit or the connection drops, with the
// announced total in every report.
TEST_F(DownloadArchive, AnnouncedLengthPastTheLimitIsLeftToTheLimit) {
  struct Case {
    const char* path;
    std::uint64_t limit;
    // The lengths the room check must be called with. Since the check below refuses each one, a
    // case with an entry here ends before any body is reported, and its total is 0.
    std::vector<std::uint64_t> checked;
    std::string prefix;
    std::uint64_t total;  // in the reports; 0: none sent
  } cases[] = {
      {"/sized", MAX_DOWNLOAD_BYTES, {300000}, "no room for 300000", 0},
      {"/at-limit", TEST_LIMIT, {TEST_LIMIT}, "no room for " + std::to_string(TEST_LIMIT), 0},
      {"/past-limit", TEST_LIMIT, {}, "download is unexpectedly large", TEST_LIMIT + 1},
      {"/far-past-limit", TEST_LIMIT, {}, "download is unexpectedly large", 1000 * TEST_LIMIT},
      {"/overannounced",
       MAX_DOWNLOAD_BYTES,
       {},
       "download interrupted: request or response body error: ",
       600000000},
  };
  Settings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = http::http_client(settings);
    ASSERT_TRUE(client);
    std::vector<std::uint64_t> checked;
    std::vector<Event> events;
    auto result = download_archive(
        *client, url(c.path), NO_STOP,
        [&](std::uint64_t done, std::uint64_t total) {
          events.push_back({done, total});
        },
        {}, SHORT_DELAYS, c.limit,
        [&](std::uint64_t announced) -> Result<void> {
          // Refusing shows whether the check ran: /at-limit with 4194304 reaches it, so the limit
          // itself still counts as allowed, while /past-limit with 4194305 bypasses it and fails
          // later by the count.
          checked.push_back(announced);
          return fail("no room for " + std::to_string(announced));
        });
    ASSERT_FALSE(result);
    const std::string got = result.error().full_message();
    EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << got;
    EXPECT_EQ(checked, c.checked);
    if (c.total == 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_EQ(e.total, c.total);
    EXPECT_LE(events.back().done, c.limit);
  }
}

// A dropped transfer is continued with Range and If-Range when, and only when, the server can
// vouch that the rest belongs to the same file; each case's route takes its n-th entry of
// "attempts" for its n-th request (see tests/support/test_server.py).
class DownloadResume : public ::testing::Test {
 protected:
  static constexpr std::size_t SIZE = 300000;

  struct Case {
    std::string name;
    nlohmann::json route;  // served at /<name>; body_size SIZE unless given
    std::string expected;  // "success", or the whole error text
    // Range and If-Range of each request, in order ("" for none).
    std::vector<std::pair<std::string, std::string>> requests;
    std::chrono::seconds stall = std::chrono::seconds(60);
    std::string via = "";  // request this instead of /<name> (a redirect to it)
  };

  // Serves every case's route from one process, then downloads each and checks three things: the
  // bytes or error text, the progress reports, and the conditions of the requests the server
  // logged. Names must differ within one call, as they are the route paths and the key for finding
  // a case's log lines.
  static void run(const std::vector<Case>& cases) {
    test::TempDir dir;
    auto log = dir.path() / "requests.jsonl";
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& c : cases) {
      auto route = c.route;
      if (!route.contains("body_size")) route["body_size"] = SIZE;
      routes["/" + c.name] = route;
    }
    ServerProcess server({"--routes", routes.dump(), "--log", log.string()});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto d = download(server.url(c.via.empty() ? "/" + c.name : c.via), c.stall);
      EXPECT_EQ(error_text(d), c.expected);
      const std::string original = generated(SIZE);
      if (d.result) {
        EXPECT_EQ(body_text(d), original);
        EXPECT_EQ(d.observed, original);
      } else {
        // What arrived before the failure was seen once, in order, and is the first file's.
        EXPECT_EQ(d.observed, original.substr(0, d.observed.size()));
      }
      // The reports must read as one download across resumes: the count may not go back, and the
      // total stays 300000 although a continuation from 100000 brings only 200000 bytes.
      std::uint64_t previous = 0;
      for (const auto& e : d.events) {
        EXPECT_GT(e.done, previous);
        EXPECT_EQ(e.total, SIZE);
        previous = e.done;
      }
      if (d.result) {
        EXPECT_EQ(previous, SIZE);
      }

      std::vector<std::pair<std::string, std::string>> seen;
      // The log holds the requests of all cases so far, so it is read again each time and filtered
      // by path. A redirect's own requests have other paths and so drop out.
      std::istringstream lines(test::read_file(log));
      for (std::string line; std::getline(lines, line);) {
        auto request = nlohmann::json::parse(line);
        if (request["path"] != "/" + c.name) continue;
        std::pair<std::string, std::string> conditions;
        for (const auto& h : request["headers"]) {
          if (h[0] == "Range") conditions.first = h[1];
          if (h[0] == "If-Range") conditions.second = h[1];
        }
        seen.push_back(conditions);
      }
      // Comparing the whole list also fixes the number of requests: one attempt too many fails
      // even if the download succeeded.
      EXPECT_EQ(seen, c.requests);
    }
  }
};

TEST_F(DownloadResume, ContinuesOnlyWithTheRestOfTheSameFile) {
  const std::string lm = "Wed, 21 Oct 2015 07:28:00 GMT";
  const nlohmann::json ranged = {{"ranges", true}, {"headers", fields({{"ETag", "\"v1\""}})}};
  auto with = [](nlohmann::json route, nlohmann::json members) {
    route.update(members);
    return route;
  };
  // The count starts anew with each response: in three-drops, three times 50000 gives resumes at
  // 50000, 100000 and 150000.
  const auto drop = [](std::size_t at) { return nlohmann::json{{"stop_after", at}}; };
  const nlohmann::json whole = nlohmann::json::object();
  const std::pair<std::string, std::string> first{"", ""};
  // The range is left open at the end: from(100000) is "bytes=100000-" with "v1". The validator is
  // sent with its quotes, as the ETag had them.
  const auto from = [](std::size_t at, std::string validator = "\"v1\"") {
    return std::pair<std::string, std::string>{"bytes=" + std::to_string(at) + "-", validator};
  };
  // libcurl's own wording, with what was still due from the response that broke: 300000 - 100000
  // leaves 200000.
  const auto closed = [](std::size_t missing) {
    return "download interrupted: request or response body error: transfer closed with " +
           std::to_string(missing) + " bytes remaining to read";
  };

  // Three pauses allow three resumes, so four-drops ends after four requests with 4 * 50000 bytes
  // received and 100000 missing; its single attempt entry serves all four. Where a continuation is
  // turned down, the text is that of the drop before it, so error-status expects closed(200000)
  // and nothing about 503, and no further resume is tried. Where the first response offers no
  // ranges or no strong validator, there is only one request.
  run({
      {"etag",
       with(ranged, {{"attempts", {drop(100000), whole}}}),
       "success",
       {first, from(100000)}},
      {"last-modified",
       {{"ranges", true},
        {"headers", fields({{"Last-Modified", lm}})},
        {"attempts", {drop(120000), whole}}},
       "success",
       {first, from(120000, lm)}},
      {"weak-etag-then-date",
       {{"ranges", true},
        {"headers", fields({{"ETag", "W/\"v1\""}, {"Last-Modified", lm}})},
        {"attempts", {drop(1), whole}}},
       "success",
       {first, from(1, lm)}},
      {"three-drops",
       with(ranged, {{"attempts", {drop(50000), drop(50000), drop(50000), whole}}}),
       "success",
       {first, from(50000), from(100000), from(150000)}},
      // The fourth drop is one too many; the last interruption is reported.
      {"four-drops",
       with(ranged, {{"attempts", nlohmann::json::array({drop(50000)})}}),
       closed(100000),
       {first, from(50000), from(100000), from(150000)}},
      {"stalled",
       with(ranged, {{"attempts", {{{"stall_after", 100000}, {"stall_seconds", 30}}, whole}}}),
       "success",
       {first, from(100000)},
       std::chrono::seconds(1)},
      // No server for a moment: the attempt is spent, the next one goes on.
      {"server-away",
       with(ranged, {{"attempts", {drop(100000), {{"raw", ""}}, whole}}}),
       "success",
       {first, from(100000), from(100000)}},
      {"redirected",
       with(ranged, {{"attempts", {drop(100000), whole}}}),
       "success",
       {first, from(100000)},
       std::chrono::seconds(60),
       "/redirect/2/redirected"},
      // The file changed: If-Range brings the new one whole, which is not appended.
      {"changed",
       with(ranged,
            {{"attempts",
              {drop(100000), {{"headers", fields({{"ETag", "\"v2\""}})}, {"body_seed", 7}}}}}),
       closed(200000),
       {first, from(100000)}},
      {"wrong-start",
       with(ranged, {{"attempts", {drop(100000), {{"content_range", "bytes 0-299999/300000"}}}}}),
       closed(200000),
       {first, from(100000)}},
      {"other-total",
       with(ranged,
            {{"attempts", {drop(100000), {{"content_range", "bytes 100000-399999/400000"}}}}}),
       closed(200000),
       {first, from(100000)}},
      {"other-etag",
       with(ranged,
            {{"attempts",
              {drop(100000), {{"headers", fields({{"ETag", "\"v3\""}})}, {"if_range", false}}}}}),
       closed(200000),
       {first, from(100000)}},
      {"error-status",
       with(ranged, {{"attempts", {drop(100000), {{"status", 503}}}}}),
       closed(200000),
       {first, from(100000)}},
      // As before: no ranges, no strong validator, a chunked body, nothing received yet.
      {"no-ranges",
       {{"headers", fields({{"ETag", "\"v1\""}})}, {"attempts", {drop(100000), whole}}},
       closed(200000),
       {first}},
      {"weak-etag-only",
       {{"ranges", true},
        {"headers", fields({{"ETag", "W/\"v1\""}})},
        {"attempts", {drop(100000), whole}}},
       closed(200000),
       {first}},
      {"no-bytes-yet", with(ranged, {{"attempts", {drop(0), whole}}}), closed(300000), {first}},
  });
}

// A transfer that fell below the rate floor is not continued: the same server would crawl again.
TEST_F(DownloadResume, ACrawlIsNotContinued) {
  test::TempDir dir;
  auto log = dir.path() / "requests.jsonl";
  // After 100000 bytes the server sends 10 every 0.1 seconds, about 200 in two seconds, well below
  // the 1 KB asked for. The 60 second stall rule would not catch this, since bytes keep coming;
  // the last 1000 would take some 10 seconds.
  nlohmann::json routes = {{"/crawl",
                            {{"body_size", 101000},
                             {"ranges", true},
                             {"headers", fields({{"ETag", "\"v1\""}})},
                             {"pace", {{"after", 100000}, {"piece", 10}, {"interval", 0.1}}}}}};
  ServerProcess server({"--routes", routes.dump(), "--log", log.string()});
  Settings settings;
  auto client = http::http_client(settings, {std::chrono::seconds(15), std::chrono::seconds(60),
                                             1024, std::chrono::seconds(2)});
  ASSERT_TRUE(client);
  auto result = download_archive(
      *client, server.url("/crawl"), NO_STOP, [](std::uint64_t, std::uint64_t) {}, {},
      SHORT_DELAYS);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_message(),
            "download interrupted: request or response body error: download too slow: less than 1 "
            "KB in 2 seconds");
  std::istringstream lines(test::read_file(log));
  // One line per request. The route has ranges and a strong ETag, so a resume was possible, and a
  // single line shows that it was not tried.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), 1);
}

// The stop reaches the transfer through the call: a stalled download ends at once, and so does
// the pause before a resume; both end as a stop.
TEST_F(DownloadResume, StopsWhenAsked) {
  // /stall is stopped in the middle of a transfer, /drops in the pause after one: 1000 bytes
  // arrive, the connection closes, and the next attempt is 30 seconds off.
  nlohmann::json routes = {
      {"/stall", {{"body_size", 100000}, {"stall_after", 1000}, {"stall_seconds", 30}}},
      {"/drops",
       {{"body_size", 100000},
        {"ranges", true},
        {"headers", fields({{"ETag", "\"v1\""}})},
        {"stop_after", 1000}}}};
  ServerProcess server({"--routes", routes.dump()});
  const std::chrono::milliseconds long_delays[] = {std::chrono::seconds(30)};
  struct Case {
    const char* path;
    // A stop in the pause keeps the text of the drop that led to it, 100000 - 1000 = 99000 bytes
    // missing, so there only the kind tells a stop from a failure.
    std::string message;
  } cases[] = {
      {"/stall", "transfer stopped"},
      {"/drops",
       "download interrupted: request or response body error: transfer closed with 99000 bytes "
       "remaining to read"},
  };
  Settings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = http::http_client(settings);
    ASSERT_TRUE(client);
    StopSource stop;
    std::uint64_t received = 0;
    std::thread stopper([&] {
      // Half a second lets the first 1000 bytes arrive, so that the stop meets the stall or the
      // pause and not the connecting.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = download_archive(
        *client, server.url(c.path), stop.token(),
        [&](std::uint64_t done, std::uint64_t) { received = done; }, {}, long_delays);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first assertion: ASSERT_FALSE returns on failure, and destroying a
    // joinable thread would end the whole test program.
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_message(), c.message);
    EXPECT_EQ(result.error().kind(), ErrorKind::cancelled);
    EXPECT_EQ(received, 1000u);
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

TEST_F(DownloadResume, ChunkedBodiesAreNotContinued) {
  test::TempDir dir;
  auto log = dir.path() / "requests.jsonl";
  // Ranges and a strong ETag are offered and the second attempt would deliver everything, so the
  // chunked body, which announces no length, is all that rules out a resume.
  nlohmann::json routes = {{"/chunked",
                            {{"body_size", 100000},
                             {"chunked", true},
                             {"ranges", true},
                             {"headers", fields({{"ETag", "\"v1\""}})},
                             {"attempts", {{{"stop_after", 50000}}, nlohmann::json::object()}}}}};
  ServerProcess server({"--routes", routes.dump(), "--log", log.string()});
  auto d = download(server.url("/chunked"));
  EXPECT_EQ(error_text(d).rfind("download interrupted: request or response body error: ", 0), 0u)
      << error_text(d);
  std::istringstream lines(test::read_file(log));
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), 1);
}

TEST_F(DownloadResume, WaitsBeforeEachAttempt) {
  nlohmann::json routes = {{"/drops",
                            {{"body_size", 100000},
                             {"ranges", true},
                             {"headers", fields({{"ETag", "\"v1\""}})},
                             {"attempts",
                              {{{"stop_after", 1000}},
                               {{"stop_after", 1000}},
                               {{"stop_after", 1000}},
                               nlohmann::json::object()}}}}};
  ServerProcess server({"--routes", routes.dump()});
  // The pauses add up to 700 ms over the three resumes at 1000, 2000 and 3000 bytes. Only a lower
  // bound is checked, because a busy machine can make the run longer but not shorter.
  const std::chrono::milliseconds delays[] = {std::chrono::milliseconds(100),
                                              std::chrono::milliseconds(200),
                                              std::chrono::milliseconds(400)};
  const auto started = std::chrono::steady_clock::now();
  auto d = download(server.url("/drops"), std::chrono::seconds(60), true, delays);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(d.result) << error_text(d);
  EXPECT_EQ(body_text(d), generated(100000));
  EXPECT_GE(took, std::chrono::milliseconds(700));
}

}  // namespace
}  // namespace kelp::install
