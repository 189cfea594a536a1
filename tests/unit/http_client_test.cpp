#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "http/reason_phrase.hpp"
#include "server_process.hpp"

namespace kelp::http {
namespace {

using test::ScopedEnv;
using test::ServerProcess;
using test::TempDir;

const StopToken NO_STOP;  // a token nothing stops

const char* const PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Routes shared by the tests of this file; see tests/support/test_server.py.
const char* const ROUTES = R"({
  "/plain": {"body": "hello"},
  "/gzip": {"headers": [["Content-Encoding", "gzip"]], "body_hex": "1f8b0800000000000003"},
  "/chunked": {"chunked": true, "chunk_size": 3, "body": "abcdefghij", "trailers": [["X-Digest", "zz"]]},
  "/big": {"body_size": 300000},
  "/not-found": {"status": 404, "body": "{}"},
  "/teapot": {"status": 418, "reason": ""},
  "/custom": {"status": 500, "reason": "Database On Fire"},
  "/empty-reason": {"status": 503, "reason": ""},
  "/no-reason": {"status": 502, "reason": null},
  "/odd": {"status": 599, "reason": ""},
  "/ok": {"status": 200},
  "/found-no-location": {"status": 302, "body": "stay"},
  "/multiple-choices": {"status": 300, "location": "/plain", "body": "choices"},
  "/relative": {"status": 301, "location": "plain"},
  "/to-file": {"status": 302, "location": "file:///etc/passwd"},
  "/cut": {"body_size": 1000, "stop_after": 100},
  "/cut-chunked": {"chunked": true, "body_size": 100, "stop_after": 50},
  "/bad-chunk": {"chunked": true, "body": "abc", "bad_chunk": true},
  "/stall-body": {"body_size": 100, "stall_after": 10, "stall_seconds": 30},
  "/stall-head": {"stall_before": 30, "body": "late"},
  "/trickle": {"body_size": 100, "trickle_bytes": 4, "trickle_interval": 1.2, "stall_seconds": 30},
  "/to-spaces": {"status": 302, "location": "/a b/c?d e"},
  "/crawl-head": {"head_interval": 0.1, "body": "late"},
  "/crawl-body": {"body_size": 101000, "pace": {"after": 100000, "piece": 10, "interval": 0.1}},
  "/bursts-enough": {"body_size": 6000, "pace": {"after": 1500, "piece": 1500, "interval": 1.5}},
  "/bursts-short": {"body_size": 4000, "pace": {"after": 1000, "piece": 1000, "interval": 2.5}},
  "/huge-line": {"big_head": [10485760, 10485760], "body": "x"},
  "/huge-head": {"big_head": [10485760, 100], "body": "x"},
  "/large-head": {"big_head": [200000, 100], "body": "x"},
  "/to-control": {"status": 302, "location": "/pl\u0001ain"}
})";

Settings trusting(std::string roots) {
  Settings s;
  s.root_certificates = std::move(roots);
  return s;
}

struct Outcome {
  std::optional<ResponseHead> head;
  std::string body;
  std::vector<std::size_t> pieces;
  std::optional<HttpFailure> failure;
};

Outcome stream(HttpClient& client, const std::string& url, const StopToken& stop = NO_STOP) {
  Outcome out;
  auto r = client.get(
      url, stop,
      [&](const ResponseHead& h) -> Result<void> {
        EXPECT_FALSE(out.head) << "head delivered twice";
        out.head = h;
        return {};
      },
      [&](std::string_view piece) -> Result<void> {
        EXPECT_TRUE(out.head) << "body before head";
        out.body.append(piece);
        out.pieces.push_back(piece.size());
        return {};
      });
  if (!r) out.failure = std::move(r.error());
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    log_ = dir_->path() / "requests.jsonl";
    http_ = new ServerProcess({"--routes", ROUTES, "--log", log_.string()});
    https_ = new ServerProcess({"--routes", ROUTES, "--tls", test::test_ca().string()});
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
    delete dir_;
  }
  void SetUp() override {
    for (const char* name : PROXY_VARIABLES) env_.unset(name);
  }

  static HttpClient client(const ClientTimeouts& timeouts = {}) {
    auto c = http_client(trusting(test::read_file(test::test_ca() / "ca.pem")), timeouts);
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  // The logged requests, as parsed JSON lines.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(test::read_file(log_));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  ScopedEnv env_;
  static inline TempDir* dir_ = nullptr;
  static inline std::filesystem::path log_;
  static inline ServerProcess* http_ = nullptr;
  static inline ServerProcess* https_ = nullptr;
};

TEST_F(HttpClientTest, SendsOnlyItsOwnHeadersAndDoesNotDecodeBodies) {
  auto c = client();
  auto out = stream(c, http_->url("/gzip?x=1"));
  ASSERT_FALSE(out.failure) << out.failure->error.full_message();
  EXPECT_EQ(out.body, std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));

  auto logged = requests().back();
  EXPECT_EQ(logged["method"], "GET");
  EXPECT_EQ(logged["path"], "/gzip?x=1");
  std::map<std::string, std::string> headers;
  for (const auto& h : logged["headers"])
    headers[h[0].get<std::string>()] = h[1].get<std::string>();
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Host", "127.0.0.1:" + std::to_string(http_->port())},
                         {"User-Agent", "kelp-studio-installer/0.1.0"},
                         {"accept", "*/*"}}));
}

TEST_F(HttpClientTest, DeliversTheFinalHeadThenTheBodyPieces) {
  struct Case {
    std::string path;
    std::string final_path;
    long status;
    std::optional<std::uint64_t> length;
    std::string body;
  } cases[] = {
      {"/plain", "/plain", 200, 5, "hello"},
      {"/chunked", "/chunked", 200, std::nullopt, "abcdefghij"},  // trailers are no body
      {"/redirect/3/plain", "/plain", 200, 5, "hello"},
      {"/redirect/10/plain", "/plain", 200, 5, "hello"},
      {"/relative", "/plain", 200, 5, "hello"},
      {"/found-no-location", "/found-no-location", 302, 4, "stay"},
      {"/multiple-choices", "/multiple-choices", 300, 7, "choices"},  // not a redirect status
      {"/ok", "/ok", 200, 0, ""},
      {"/pl\tai\nn", "/plain", 200, 5, "hello"},  // the URL parser drops tabs and line breaks
  };
  auto c = client();
  for (const auto& server : {http_, https_}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(server->url(k.path));
      auto out = stream(c, " \x01" + server->url(k.path) + "\r\n");
      ASSERT_FALSE(out.failure) << out.failure->error.full_message();
      ASSERT_TRUE(out.head);
      EXPECT_EQ(out.head->status, k.status);
      EXPECT_EQ(out.head->url, server->url(k.final_path));
      EXPECT_EQ(out.head->content_length, k.length);
      EXPECT_EQ(out.body, k.body);
    }
  }
  auto big = stream(c, http_->url("/big"));
  EXPECT_EQ(big.body.size(), 300000u);
  EXPECT_GT(big.pieces.size(), 1u);
}

TEST_F(HttpClientTest, StatusErrorsCarryCodeReasonAndFinalUrl) {
  struct Case {
    std::string path;
    std::optional<std::string> message;  // with URL in place of {url}
  } cases[] = {
      {"/not-found", "HTTP status client error (404 Not Found) for url ({url})"},
      {"/redirect/2/not-found", "HTTP status client error (404 Not Found) for url ({url})"},
      {"/teapot", "HTTP status client error (418 I'm a teapot) for url ({url})"},
      {"/custom", "HTTP status server error (500 Database On Fire) for url ({url})"},
      {"/empty-reason", "HTTP status server error (503 Service Unavailable) for url ({url})"},
      {"/no-reason", "HTTP status server error (502 Bad Gateway) for url ({url})"},
      {"/odd", "HTTP status server error (599 <unknown status code>) for url ({url})"},
      {"/plain", std::nullopt},
      {"/found-no-location", std::nullopt},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto out = stream(c, http_->url(k.path));
    ASSERT_TRUE(out.head);
    auto error = status_error(*out.head);
    ASSERT_EQ(error.has_value(), k.message.has_value());
    if (!error) continue;
    std::string expected = *k.message;
    expected.replace(expected.find("{url}"), 5, out.head->url);
    EXPECT_EQ(error->full_message(), expected);
    EXPECT_EQ(out.head->url.find("/redirect"), std::string::npos);
  }
}

TEST_F(HttpClientTest, RequestErrorsNameTheirKind) {
  int closed = test::free_loopback_port();
  std::string closed_url = "http://127.0.0.1:" + std::to_string(closed) + "/m.json";
  struct Case {
    std::string url;
    std::string outermost;
    ErrorKind kind = ErrorKind::other;  // only a connection that failed is the network's
  } cases[] = {
      {"", "builder error"},
      {"/tmp/manifest.json", "builder error"},
      {"not a url", "builder error"},
      {"https://", "builder error"},
      {"file:///tmp/manifest.json", "builder error for url (file:///tmp/manifest.json)"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)"},
      {closed_url, "error sending request for url (" + closed_url + ")", ErrorKind::network},
      {"http://u:secret@127.0.0.1:" + std::to_string(closed) + "/",
       "error sending request for url (http://u:***@127.0.0.1:" + std::to_string(closed) + "/)",
       ErrorKind::network},
      {http_->url("/redirect/11/plain"),
       "error following redirect for url (" + http_->url("/redirect/1/plain") + ")"},
      {http_->url("/to-file"), "error following redirect for url (" + http_->url("/to-file") + ")"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    bool called = false;
    auto r = c.get(
        k.url, NO_STOP,
        [&](const ResponseHead&) -> Result<void> { return called = true, Result<void>(); },
        [&](std::string_view) -> Result<void> { return called = true, Result<void>(); });
    ASSERT_FALSE(r);
    EXPECT_FALSE(called);
    EXPECT_EQ(r.error().stage, FailureStage::request);
    EXPECT_EQ(r.error().error.outermost_message(), k.outermost);
    EXPECT_EQ(r.error().error.kind(), k.kind);
    EXPECT_GE(r.error().error.levels().size(), 2u) << "the client's cause is kept";
    EXPECT_EQ(r.error().error.full_message().find("secret"), std::string::npos);
  }
}

TEST_F(HttpClientTest, BodyFailuresComeAfterTheHead) {
  struct Case {
    std::string path;
    std::string streamed;  // outermost message of get()
  } cases[] = {
      {"/cut", "request or response body error"},
      {"/cut-chunked", "request or response body error"},
      {"/bad-chunk", "error decoding response body"},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto out = stream(c, http_->url(k.path));
    ASSERT_TRUE(out.failure);
    EXPECT_TRUE(out.head);
    EXPECT_EQ(out.failure->stage, FailureStage::body);
    EXPECT_EQ(out.failure->error.outermost_message(), k.streamed);
    EXPECT_EQ(out.failure->error.levels().size(), 2u);

    auto whole = c.get_whole(http_->url(k.path), NO_STOP, 1 << 20);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().stage, FailureStage::body);
    EXPECT_EQ(whole.error().error.outermost_message(), "error decoding response body");
  }
}

TEST_F(HttpClientTest, StalledConnectionsFailInsteadOfHanging) {
  auto c = client({std::chrono::seconds(15), std::chrono::seconds(1)});
  auto start = std::chrono::steady_clock::now();
  auto body = stream(c, http_->url("/stall-body"));
  ASSERT_TRUE(body.failure);
  EXPECT_EQ(body.failure->stage, FailureStage::body);
  EXPECT_EQ(body.failure->error.full_message(),
            "request or response body error: connection stalled: no data received for 1 seconds");
  EXPECT_EQ(body.failure->error.kind(), ErrorKind::network);
  EXPECT_EQ(body.body.size(), 10u);

  // A server that took the connection and sends nothing has not answered; that is its own text.
  auto head = stream(c, http_->url("/stall-head"));
  ASSERT_TRUE(head.failure);
  EXPECT_EQ(head.failure->stage, FailureStage::request);
  EXPECT_EQ(head.failure->error.full_message(),
            "error sending request for url (" + http_->url("/stall-head") +
                "): the server did not answer within 1 seconds");
  EXPECT_EQ(head.failure->error.kind(), ErrorKind::no_answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A stop asked for ends a transfer that waits for its head, as our own stop and not the network's.
TEST_F(HttpClientTest, StopEndsTheTransferAsCancelled) {
  auto c = client();
  StopSource source;
  source.request_stop();
  const auto start = std::chrono::steady_clock::now();
  auto r = stream(c, http_->url("/stall-head"), source.token());
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->stage, FailureStage::handler);
  EXPECT_EQ(r.failure->error.full_message(), "transfer stopped");
  EXPECT_EQ(r.failure->error.kind(), ErrorKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(HttpClientTest, AStopEndsAQuietRequestAtOnceAndTheClientGoesOn) {
  // A server that accepted and sends nothing, before the head and within the body: the stop is
  // seen at once, not at libcurl's next look about a second later.
  for (const char* path : {"/stall-head", "/stall-body"}) {
    SCOPED_TRACE(path);
    auto c = client();
    StopSource stop;
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      asked = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    auto out = stream(c, http_->url(path), stop.token());
    const auto took = std::chrono::steady_clock::now() - asked;
    stopper.join();
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->stage, FailureStage::handler);
    EXPECT_EQ(out.failure->error.full_message(), "transfer stopped");
    EXPECT_LT(took, std::chrono::milliseconds(250));

    auto next = c.get_whole(http_->url("/plain"), NO_STOP, 100);
    ASSERT_TRUE(next) << next.error().error.full_message();
    EXPECT_EQ(next->body, "hello");
  }
}

TEST_F(HttpClientTest, StallRuleCountsFromTheLastByteNotAnAverage) {
  // One byte every 1.2 s is slower than a byte a second, yet no gap reaches the 2 s rule: the
  // transfer goes on until the bytes stop, and fails 2 s after the last one.
  auto c = client({std::chrono::seconds(15), std::chrono::seconds(2)});
  std::chrono::steady_clock::time_point last_piece;
  std::string body;
  auto r = c.get(
      http_->url("/trickle"), NO_STOP, [](const ResponseHead&) -> Result<void> { return {}; },
      [&](std::string_view piece) -> Result<void> {
        body.append(piece);
        last_piece = std::chrono::steady_clock::now();
        return {};
      });
  auto quiet = std::chrono::steady_clock::now() - last_piece;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, FailureStage::body);
  EXPECT_EQ(r.error().error.full_message(),
            "request or response body error: connection stalled: no data received for 2 seconds");
  EXPECT_EQ(body, std::string("\x00\x01\x02\x03", 4));
  EXPECT_GE(quiet, std::chrono::milliseconds(1900));
  EXPECT_LT(quiet, std::chrono::milliseconds(3500));
}

TEST_F(HttpClientTest, RateFloorHoldsInEveryWindow) {
  // The product's 1 KB in 60 s, shortened to 1 KB in 3 s; the stall rule stays out of the way.
  const ClientTimeouts limits{std::chrono::seconds(15), std::chrono::seconds(60), 1024,
                              std::chrono::seconds(3)};
  const std::string slow = "download too slow: less than 1 KB in 3 seconds";
  struct Case {
    std::string path;
    std::string message;       // "" for success
    std::size_t at_least = 0;  // body bytes in before the verdict
  } cases[] = {
      // The head comes a byte every 0.1 s: the floor counts head bytes too.
      {"/crawl-head", "error sending request for url (" + http_->url("/crawl-head") + "): " + slow},
      // 100 KB at once, then 100 B/s: an average since the start would let it run for minutes.
      {"/crawl-body", "request or response body error: " + slow, 100000},
      // 1,000 bytes every 2.5 s is 400 B/s on average, above 1 KB in 3 s, yet the window after
      // each burst holds that burst alone.
      {"/bursts-short", "request or response body error: " + slow, 1000},
      {"/bursts-enough", ""},  // 1,500 bytes every 1.5 s: every window holds a burst
  };
  struct Run {
    Outcome out;
    std::chrono::steady_clock::duration took;
  };
  std::vector<std::future<Run>> runs;
  for (const auto& k : cases) {
    runs.push_back(std::async(std::launch::async, [&] {
      auto c = client(limits);
      auto start = std::chrono::steady_clock::now();
      Run run{stream(c, http_->url(k.path)), {}};
      run.took = std::chrono::steady_clock::now() - start;
      return run;
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    SCOPED_TRACE(k.path);
    Run run = runs[i].get();
    if (k.message.empty()) {
      ASSERT_FALSE(run.out.failure) << run.out.failure->error.full_message();
      EXPECT_EQ(run.out.body.size(), 6000u);
      continue;
    }
    ASSERT_TRUE(run.out.failure);
    EXPECT_EQ(run.out.failure->error.full_message(), k.message);
    EXPECT_EQ(run.out.failure->ended_by, TransferVerdict::too_slow);
    EXPECT_EQ(run.out.failure->error.kind(), ErrorKind::network);
    EXPECT_EQ(run.out.failure->stage, k.at_least ? FailureStage::body : FailureStage::request);
    EXPECT_GE(run.out.body.size(), k.at_least);
    EXPECT_GE(run.took, std::chrono::seconds(3));
    EXPECT_LT(run.took, std::chrono::seconds(8));
  }
}

TEST_F(HttpClientTest, AnOversizedResponseHeadIsNamed) {
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {
      {"/huge-line", true},    // 10 MiB in one header line: past libcurl's own line limit
      {"/huge-head", true},    // 10 MiB of 100-byte lines: past ours
      {"/large-head", false},  // 200 KB of lines is a head still
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto out = stream(c, http_->url(k.path));
    if (!k.refused) {
      ASSERT_FALSE(out.failure) << out.failure->error.full_message();
      EXPECT_EQ(out.body, "x");
      continue;
    }
    ASSERT_TRUE(out.failure);
    EXPECT_FALSE(out.head);
    EXPECT_EQ(out.failure->stage, FailureStage::request);
    EXPECT_EQ(out.failure->error.full_message(), "error sending request for url (" +
                                                     http_->url(k.path) +
                                                     "): the server's response head is too large");
    EXPECT_EQ(out.failure->error.kind(), ErrorKind::other)
        << "the server's fault, not the network's";
  }
}

// A chain that starts on https stays on https; one that starts on http may go either way.
TEST_F(HttpClientTest, RedirectsNeverGoFromHttpsDownToHttp) {
  auto route_to = [](const std::string& location) {
    return nlohmann::json{{"status", 302}, {"location", location}};
  };
  std::string with_password = http_->url("/plain");
  with_password.insert(std::string("http://").size(), "kelp:secret@");
  nlohmann::json routes = {{"/to-http", route_to(http_->url("/plain"))},
                           {"/to-https", route_to(https_->url("/plain"))},
                           {"/to-http-with-password", route_to(with_password)}};
  ServerProcess tls({"--routes", routes.dump(), "--tls", test::test_ca().string()});
  routes["/to-tls-then-http"] = route_to(tls.url("/to-http"));
  ServerProcess plain({"--routes", routes.dump()});

  const std::string masked =
      "http://kelp:***@127.0.0.1:" + std::to_string(http_->port()) + "/plain";
  struct Case {
    std::string url;
    std::string refused_from;  // the hop whose redirect is refused; "" when followed
    std::string location = "";
  } cases[] = {
      {tls.url("/to-http"), tls.url("/to-http"), http_->url("/plain")},
      {tls.url("/redirect/2/to-http"), tls.url("/to-http"), http_->url("/plain")},
      {tls.url("/to-http-with-password"), tls.url("/to-http-with-password"), masked},
      {tls.url("/to-https"), ""},
      {plain.url("/to-https"), ""},
      {plain.url("/to-http"), ""},
      {plain.url("/to-tls-then-http"), ""},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    const auto logged = requests().size();
    auto out = stream(c, k.url);
    if (k.refused_from.empty()) {
      ASSERT_FALSE(out.failure) << out.failure->error.full_message();
      EXPECT_EQ(out.body, "hello");
      continue;
    }
    ASSERT_TRUE(out.failure);
    EXPECT_FALSE(out.head);
    EXPECT_EQ(out.failure->stage, FailureStage::request);
    EXPECT_EQ(out.failure->error.full_message(),
              "error following redirect for url (" + k.refused_from +
                  "): redirect from https to http refused: " + k.location);
    EXPECT_EQ(out.failure->error.kind(), ErrorKind::network);
    EXPECT_EQ(requests().size(), logged) << "nothing may go out over http";
  }
}

TEST_F(HttpClientTest, UrlsAreEncodedAsTheUrlStandardDoes) {
  struct Case {
    std::string given;  // after the server's origin
    std::string sent;   // the request target the server saw
    std::string fragment = "";
  } cases[] = {
      {"/a b/c d", "/a%20b/c%20d"},
      {"/plain?x y=1 2", "/plain?x%20y=1%202"},
      {"/q\"<>`{}^|", "/q%22%3C%3E%60%7B%7D%5E|"},
      {"/p?q=\"<>'`{}^", "/p?q=%22%3C%3E%27`{}^"},
      {"/\xC3\xA4?\xC3\xBC=1", "/%C3%A4?%C3%BC=1"},
      {"/kept%20as%2Fis%zz?a%20b", "/kept%20as%2Fis%zz?a%20b"},
      {"/a b?c d#frag ment", "/a%20b?c%20d", "#frag%20ment"},  // the fragment is not sent
      {"/x/../a\tb\n c", "/ab%20c"},
      {"/to-spaces", "/a%20b/c?d%20e"},  // a redirect's location is encoded the same way
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.given);
    auto out = stream(c, http_->url(k.given));
    ASSERT_FALSE(out.failure) << out.failure->error.full_message();
    EXPECT_EQ(requests().back()["path"], k.sent);
    ASSERT_TRUE(out.head);
    EXPECT_EQ(out.head->url, http_->url(k.sent) + k.fragment);
  }
}

TEST_F(HttpClientTest, ControlCharactersInUrlsAreRefusedBeforeAnyRequest) {
  const std::string origin = http_->url("");
  const auto at = [&](std::size_t i) { return std::to_string(origin.size() + i); };
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {origin + std::string("/plain\0/../secret", 18),
       "builder error: URL holds control character U+0000 at byte " + at(6)},
      {origin + "/plain?a=\x01"
                "b",
       "builder error: URL holds control character U+0001 at byte " + at(9)},
      {origin + "/pl\x1B[2Jain",
       "builder error: URL holds control character U+001B at byte " + at(3)},
      {origin + "/pl\x7F", "builder error: URL holds control character U+007F at byte " + at(3)},
      {origin + "/a\xC2\x85"
                "b",
       "builder error: URL holds control character U+0085 at byte " + at(2)},
      {" \x01" + origin + "/\x0Bx", "builder error: URL holds control character U+000B at byte " +
                                        std::to_string(origin.size() + 3)},
  };
  auto c = client();
  const auto logged = requests().size();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    auto out = stream(c, k.url);
    ASSERT_TRUE(out.failure);
    EXPECT_FALSE(out.head);
    EXPECT_EQ(out.failure->stage, FailureStage::request);
    EXPECT_EQ(out.failure->error.full_message(), k.message);
  }
  EXPECT_EQ(requests().size(), logged) << "no request may leave";

  auto redirected = stream(c, http_->url("/to-control"));
  ASSERT_TRUE(redirected.failure);
  EXPECT_EQ(redirected.failure->error.full_message(),
            "error following redirect for url (" + http_->url("/to-control") +
                "): invalid location: URL holds control character U+0001 at byte 3");
}

TEST_F(HttpClientTest, ConnectionSetUpIncludesTheTlsHandshakeAndIsLimited) {
  // A listener that never accepts: TCP connects through the backlog, the handshake never ends.
  int fd = test::close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m.json";

  auto c = client({std::chrono::seconds(1), std::chrono::seconds(60)});
  auto start = std::chrono::steady_clock::now();
  auto out = stream(c, url);
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_TRUE(out.failure);
  EXPECT_EQ(out.failure->stage, FailureStage::request);
  EXPECT_EQ(out.failure->error.outermost_message(), "error sending request for url (" + url + ")");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, HandlersStopTheTransferWithTheirOwnError) {
  auto c = client();
  int pieces = 0;
  auto r = c.get(
      http_->url("/big"), NO_STOP, [](const ResponseHead&) -> Result<void> { return {}; },
      [&](std::string_view) -> Result<void> {
        ++pieces;
        return fail("download is unexpectedly large");
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, FailureStage::handler);
  EXPECT_EQ(r.error().error.full_message(), "download is unexpectedly large");
  EXPECT_EQ(pieces, 1);

  auto refused =
      c.get_whole(http_->url("/big"), NO_STOP, 1 << 20, [](const ResponseHead& h) -> Result<void> {
        return fail("refused " + std::to_string(h.status));
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, FailureStage::handler);
  EXPECT_EQ(refused.error().error.full_message(), "refused 200");

  auto thrown = c.get(
      http_->url("/plain"), NO_STOP,
      [](const ResponseHead&) -> Result<void> { throw std::runtime_error("boom"); },
      [](std::string_view) -> Result<void> { return {}; });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().stage, FailureStage::handler);
}

TEST_F(HttpClientTest, WholeBodyIsCapped) {
  auto c = client();
  auto exact = c.get_whole(http_->url("/big"), NO_STOP, 300000);
  ASSERT_TRUE(exact) << exact.error().error.full_message();
  EXPECT_EQ(exact->body.size(), 300000u);
  EXPECT_EQ(exact->head.status, 200);

  auto over = c.get_whole(http_->url("/big"), NO_STOP, 299999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().stage, FailureStage::body);
  EXPECT_EQ(over.error().error.full_message(),
            "error decoding response body: response body is larger than 299999 bytes");
}

TEST_F(HttpClientTest, TrustsOnlyTheConfiguredRoots) {
  // The test CA reached through the variables that OpenSSL and libcurl would otherwise read.
  auto ca = (test::test_ca() / "ca.pem").string();
  env_.set("SSL_CERT_FILE", ca);
  env_.set("CURL_CA_BUNDLE", ca);
  struct Case {
    const char* name;
    std::string roots;
  } cases[] = {
      {"no roots", ""},
      {"the public roots", test::read_file("/etc/ssl/certs/ca-certificates.crt")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = http_client(trusting(k.roots));
    ASSERT_TRUE(c);
    auto out = stream(*c, https_->url("/plain"));
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->stage, FailureStage::request);
    EXPECT_EQ(out.failure->error.outermost_message(),
              "error sending request for url (" + https_->url("/plain") + ")");
  }
  auto trusted = client();
  EXPECT_FALSE(stream(trusted, https_->url("/plain")).failure);
  // The certificate names 127.0.0.1 and localhost, nothing else.
  auto wrong_name =
      stream(trusted, "https://127.0.0.2:" + std::to_string(https_->port()) + "/plain");
  EXPECT_TRUE(wrong_name.failure);
}

TEST_F(HttpClientTest, SendsUserInfoAsBasicAuthorization) {
  auto c = client();
  auto url = "http://kelp:pa%20ss@127.0.0.1:" + std::to_string(http_->port()) + "/plain";
  ASSERT_FALSE(stream(c, url).failure);
  bool found = false;
  auto logged = requests().back();
  for (const auto& h : logged["headers"])
    if (h[0] == "Authorization") found = h[1] == "Basic a2VscDpwYSBzcw==";  // kelp:pa ss
  EXPECT_TRUE(found);
}

TEST_F(HttpClientTest, TakesProxiesFromTheEnvironment) {
  test::TinyProxy proxy(dir_->path());
  std::string dead = "http://127.0.0.1:" + std::to_string(test::free_loopback_port());
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> vars;
    bool https;
    enum { via_proxy, direct, fails } expect;
  } cases[] = {
      {"none", {}, false, Case::direct},
      {"http_proxy", {{"http_proxy", proxy.url()}}, false, Case::via_proxy},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, false, Case::via_proxy},
      {"lower case wins",
       {{"http_proxy", proxy.url()}, {"HTTP_PROXY", dead}},
       false,
       Case::via_proxy},
      {"all_proxy", {{"all_proxy", proxy.url()}}, false, Case::via_proxy},
      {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, false, Case::via_proxy},
      {"scheme variable before ALL_PROXY",
       {{"http_proxy", proxy.url()}, {"ALL_PROXY", dead}},
       false,
       Case::via_proxy},
      {"NO_PROXY", {{"http_proxy", dead}, {"NO_PROXY", "127.0.0.1"}}, false, Case::direct},
      {"no_proxy", {{"ALL_PROXY", dead}, {"no_proxy", "*"}}, false, Case::direct},
      {"dead proxy", {{"http_proxy", dead}}, false, Case::fails},
      {"not UTF-8 is ignored", {{"http_proxy", "http://127.0.0.1:1\xFF"}}, false, Case::direct},
      {"http_proxy is not for https", {{"http_proxy", dead}}, true, Case::direct},
      {"https_proxy tunnels", {{"https_proxy", proxy.url()}}, true, Case::via_proxy},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", dead}}, true, Case::fails},
      {"ALL_PROXY for https", {{"ALL_PROXY", dead}}, true, Case::fails},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScopedEnv env;
    for (const auto& [name, value] : k.vars) env.set(name, value);
    auto c = client();
    auto out = stream(c, (k.https ? https_ : http_)->url("/plain"));
    if (k.expect == Case::fails) {
      ASSERT_TRUE(out.failure);
      EXPECT_EQ(out.failure->stage, FailureStage::request);
      continue;
    }
    ASSERT_FALSE(out.failure) << out.failure->error.full_message();
    EXPECT_EQ(out.body, "hello");
    if (k.https)
      continue;  // a tunnel leaves no trace in the request; the dead-proxy cases show it is used
    bool via = false;
    auto logged = requests().back();
    for (const auto& h : logged["headers"]) via = via || h[0] == "Via";
    EXPECT_EQ(via, k.expect == Case::via_proxy);
  }
}

TEST(MaskedUrl, HidesOnlyThePassword) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://user:secret@host/p?q#f", "https://user:***@host/p?q#f"},
      {"https://user@host/p", "https://user@host/p"},
      {"https://:pw@host", "https://:***@host"},
      {"https://user:@host/", "https://user:@host/"},
      {"http://a:b:c@d@host:8080/x@y", "http://a:***@host:8080/x@y"},
      {"https://host/p@x", "https://host/p@x"},
      {"/local/path", "/local/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_url(c.in), c.out) << c.in;
}

TEST(ReasonPhrase, ServerPhraseElseStandardElseUnknown) {
  struct Case {
    long status;
    std::string server, out;
  } cases[] = {
      {500, "Kaputt", "Kaputt"},          {500, "", "Internal Server Error"},
      {404, "Not Found", "Not Found"},    {429, "", "Too Many Requests"},
      {499, "", "<unknown status code>"}, {599, "Custom", "Custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status, c.server), c.out) << c.status;
}

}  // namespace
}  // namespace kelp::http
