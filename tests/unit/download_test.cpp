#include "install/download.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server_process.hpp"

namespace kelp::install {
namespace {

using test::ServerProcess;

struct Event {
  std::uint64_t done, total;
};

struct Download {
  Result<ArchiveBuffer> result = fail(std::string("not run"));
  std::vector<Event> events;
  std::string observed;  // every piece the observer saw, in order
};

Download download(const std::string& url, std::chrono::seconds stall = std::chrono::seconds(60),
                  bool observe = true) {
  Download d;
  Settings settings;
  auto client = release::http_client(settings, {std::chrono::seconds(15), stall});
  EXPECT_TRUE(client);
  d.result = download_archive(
      *client, url,
      [&](std::uint64_t done, std::uint64_t total) {
        d.events.push_back({done, total});
      },
      [&](std::span<const std::uint8_t> piece) {
        if (observe) d.observed.append(piece.begin(), piece.end());
      });
  return d;
}

std::string body_text(const Download& d) {
  auto bytes = d.result->bytes();
  return std::string(bytes.begin(), bytes.end());
}

std::string generated(std::size_t n) {  // the server's body_size pattern
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
  return s;
}

std::string error_text(const Download& d) {
  return d.result ? "success" : d.result.error().full_message();
}

class DownloadArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
        {"/oversized", {{"body_size", MAX_DOWNLOAD_BYTES + 1}, {"content_length", false}}},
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
  EXPECT_LE(d.events.size(), size / PROGRESS_PIECE_BYTES + 2 + intervals);
}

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
  auto d = download(url("/stall"), std::chrono::seconds(1));
  const std::string got = error_text(d);
  EXPECT_EQ(got.rfind("download interrupted: ", 0), 0u) << got;
  EXPECT_NE(got.find("stalled"), std::string::npos) << got;
  ASSERT_FALSE(d.events.empty());
  EXPECT_LE(d.events.back().done, 40000u);
}

TEST_F(DownloadArchive, MoreThanTheLimitIsRefused) {
  auto d = download(url("/oversized"), std::chrono::seconds(60), false);
  EXPECT_EQ(error_text(d), "download is unexpectedly large");
  ASSERT_FALSE(d.events.empty());
  EXPECT_LE(d.events.back().done, MAX_DOWNLOAD_BYTES);
  EXPECT_GT(d.events.back().done, MAX_DOWNLOAD_BYTES - 1024 * 1024);
}

}  // namespace
}  // namespace kelp::install
