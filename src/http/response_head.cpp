/*
 * Builds a ResponseHead from raw header lines and turns error statuses into messages. The reader
 * gathers state line by line: status_line clears whatever an earlier head left, field_line adds to
 * it, and head() copies the result out. status_error then works on that finished record alone.
 */
#include "http/response_head.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "http/http_text.hpp"
#include "http/reason_phrase.hpp"

namespace kelp::http {

namespace {

// A header line's text: libcurl hands each line over with its line break, and white space
// before the break goes with it.
std::string_view line_text(std::string_view s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return trim_ows(s);
}

}  // namespace

// Names are compared exactly, so `name` must be in lower case. The view points into `fields` and
// must not outlive this head.
std::optional<std::string_view> ResponseHead::field(std::string_view name) const {
  for (const auto& [n, value] : fields)
    if (n == name) return value;
  return std::nullopt;
}

void ResponseHeadReader::status_line(std::string_view line) {
  *this = ResponseHeadReader();
  line = line_text(line);
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  auto rest = line.substr(sp + 1);
  auto sp2 = rest.find(' ');
  // With no second space, sp2 is npos and the rest is the code: "HTTP/2 200" gives status 200 and
  // an empty phrase.
  status_ = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
  if (sp2 != std::string_view::npos) reason_ = lossy_utf8(line_text(rest.substr(sp2 + 1)));
}

void ResponseHeadReader::field_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto name = ascii_lower(line_text(line.substr(0, colon)));
  auto value = line_text(line.substr(colon + 1));
  fields_.emplace_back(name, value);
  // A repeated Location replaces the earlier one here, while field("location") still returns the
  // first.
  if (name == "location") {
    location_ = std::string(value);
  } else if (name == "transfer-encoding") {
    chunked_ = true;
  } else if (name == "content-length") {
    char* end = nullptr;
    std::string digits(value);
    unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
    bool valid = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    // A repeated equal value changes nothing; after "5", a "7" leaves the length at 5.
    if (valid && (!content_length_ || *content_length_ == n)) content_length_ = n;
  }
}

ResponseHead ResponseHeadReader::head(const std::string& url,
                                      const std::string& request_url) const {
  return {status_, reason_, url, chunked_ ? std::nullopt : content_length_, fields_, request_url};
}

std::optional<InstallerError> status_error(const ResponseHead& head) {
  const char* kind = nullptr;
  if (head.status >= 400 && head.status <= 499) kind = "client";
  if (head.status >= 500 && head.status <= 599) kind = "server";
  if (!kind) return std::nullopt;
  return InstallerError(
      std::string("HTTP status ") + kind + " error (" + std::to_string(head.status) + " " +
      reason_phrase(head.status, head.reason_phrase) + ") for url (" + head.url + ")");
}

}  // namespace kelp::http
