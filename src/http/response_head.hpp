#pragma once
// The head of an HTTP response: the record callers see, its reader over the header lines
// libcurl hands over, and the error an error status stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace kelp::http {

// The head of the final response, after redirects.
struct ResponseHead {
  long status = 0;
  std::string reason_phrase;                    // as on the status line; may be empty
  std::string url;                              // URL of the final response, password masked
  std::optional<std::uint64_t> content_length;  // only when the response fixes its length
  // Header fields in arrival order: names in lower case, values without surrounding white space.
  std::vector<std::pair<std::string, std::string>> fields;
  // URL of the final response as requested, user-info included: for a follow-up request to the
  // same resource only, never for a message (use `url`).
  std::string request_url;

  // The value of the first field of that (lower-case) name.
  std::optional<std::string_view> field(std::string_view name) const;
};

// Reads one response head line by line, as libcurl hands the lines over (each with its line
// break). A status line starts a head afresh, so the final head replaces interim (1xx) ones.
class ResponseHeadReader {
 public:
  // "HTTP/1.1 500 Internal Server Error": the code after the first space, the phrase (decoded
  // lossily) after the second; a line without them leaves status 0 or an empty phrase.
  void status_line(std::string_view line);
  // "Name: value": kept with the name in lower case; a line without a colon is skipped.
  void field_line(std::string_view line);

  long status() const { return status_; }
  const std::string& location() const { return location_; }  // "" when none was sent
  // The head as read, for the response at `url` (masked) requested as `request_url`. Its length
  // is the first all-digit Content-Length (a later one with another value is ignored), none
  // when the body has a transfer coding.
  ResponseHead head(const std::string& url, const std::string& request_url) const;

 private:
  long status_ = 0;
  std::string reason_;
  std::string location_;
  std::optional<std::uint64_t> content_length_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool chunked_ = false;
};

// For statuses 400..599: "HTTP status client error ({} {}) for url ({})" (4xx) or
// "HTTP status server error ({} {}) for url ({})" (5xx); none for every other status.
std::optional<InstallerError> status_error(const ResponseHead& head);

}  // namespace kelp::http
