#include "http/response_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelp::http {
namespace {

// The lines as libcurl hands them over, each with its line break, the blank line excluded.
ResponseHead read(const std::vector<std::string>& lines) {
  ResponseHeadReader reader;
  for (const auto& line : lines) {
    if (line.starts_with("HTTP/")) {
      reader.status_line(line);
    } else {
      reader.field_line(line);
    }
  }
  return reader.head("http://127.0.0.1/x", "http://u:p@127.0.0.1/x");
}

TEST(ResponseHeadReader, StatusLineGivesCodeAndPhrase) {
  struct Case {
    std::string line;
    long status;
    std::string phrase;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200, "OK"},
      {"HTTP/1.1 500 Internal Server Error  \r\n", 500, "Internal Server Error"},
      {"HTTP/1.1 404\r\n", 404, ""},
      {"HTTP/1.1 403 Go\xFF"
       "Away\r\n",
       403,
       "Go\xEF\xBF\xBD"
       "Away"},
      {"HTTP/1.1\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ResponseHead head = read({c.line});
    EXPECT_EQ(head.status, c.status);
    EXPECT_EQ(head.reason_phrase, c.phrase);
  }
}

TEST(ResponseHeadReader, FinalHeadReplacesInterimOnes) {
  const ResponseHead head =
      read({"HTTP/1.1 103 Early Hints\r\n", "Link: </a.css>\r\n", "Content-Length: 9\r\n",
            "HTTP/1.1 200 OK\r\n", "ETag: \"v1\"\r\n"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.reason_phrase, "OK");
  EXPECT_FALSE(head.field("link"));
  EXPECT_EQ(head.content_length, std::nullopt);
  EXPECT_EQ(head.field("etag"), "\"v1\"");
  EXPECT_EQ(head.url, "http://127.0.0.1/x");
  EXPECT_EQ(head.request_url, "http://u:p@127.0.0.1/x");
}

TEST(ResponseHeadReader, FieldsKeepOrderWithLowerCaseNamesAndTrimmedValues) {
  const ResponseHead head =
      read({"HTTP/1.1 302 Found\r\n", "Location:\t/next \r\n", "X-Twice: a\r\n", "x-twice: b\r\n",
            "no colon here\r\n", "Empty:\r\n"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"location", "/next"}, {"x-twice", "a"}, {"x-twice", "b"}, {"empty", ""}};
  EXPECT_EQ(head.fields, expected);
  EXPECT_EQ(head.field("x-twice"), "a");

  ResponseHeadReader reader;
  reader.status_line("HTTP/1.1 301 Moved Permanently\r\n");
  reader.field_line("LOCATION: https://127.0.0.1/b\r\n");
  EXPECT_EQ(reader.location(), "https://127.0.0.1/b");
}

TEST(ResponseHeadReader, LengthOnlyWhenTheResponseFixesIt) {
  struct Case {
    std::vector<std::string> fields;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {{"Content-Length: 42\r\n"}, 42},
      {{"Content-Length: 0\r\n"}, 0},
      {{"Content-Length: 42\r\n", "Content-Length: 42\r\n"}, 42},
      {{"Content-Length: +42\r\n"}, std::nullopt},
      {{"Content-Length: 4 2\r\n"}, std::nullopt},
      {{"Content-Length:\r\n"}, std::nullopt},
      {{"Content-Length: 42\r\n", "Transfer-Encoding: chunked\r\n"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"HTTP/1.1 200 OK\r\n"};
    lines.insert(lines.end(), c.fields.begin(), c.fields.end());
    SCOPED_TRACE(testing::PrintToString(c.fields));
    EXPECT_EQ(read(lines).content_length, c.length);
  }
}

}  // namespace
}  // namespace kelp::http
