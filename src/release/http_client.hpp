#pragma once
// The HTTP client behind every request of the installer (manifest and archive download):
// libcurl, HTTP/1.1, `accept: */*`, our user agent, no content decoding, connection set-up
// limited to 15 s, at most 10 redirects in a row, http and https only (redirects included),
// proxies from the environment only, and only the roots of Settings::root_certificates trusted.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/c_handle.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/version.hpp"

namespace kelp::release {

inline constexpr std::string_view USER_AGENT = PACKAGE_USER_AGENT;
inline constexpr int MAX_REDIRECTS = 10;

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

// Where a request stopped: before the final response head was in (request: "builder error",
// "builder error for url (…)", "error following redirect for url (…)", "error sending request
// for url (…)"), while reading the body (body: "request or response body error" or "error
// decoding response body"), or in a caller's handler, whose error comes back unchanged.
enum class FailureStage { request, body, handler };

struct HttpFailure {
  FailureStage stage;
  InstallerError error;
};

template <class T>
using HttpResult = tl::expected<T, HttpFailure>;

struct WholeResponse {
  ResponseHead head;
  std::string body;
};

// Fixed in the product; tests shorten them to keep the run short.
struct ClientTimeouts {
  std::chrono::seconds connect{15};  // name resolution + TCP + TLS (and proxy tunnel)
  std::chrono::seconds stall{60};    // no byte at all for this long fails like a broken connection
};

class HttpClient {
 public:
  // Handlers return an error to stop the transfer; it is reported with stage `handler`.
  using HeadHandler = std::function<Result<void>(const ResponseHead&)>;
  using DataHandler = std::function<Result<void>(std::string_view piece)>;

  // One GET of `url` (no body, no headers beyond the client's). on_head runs once when the final
  // response head is in, on_data for each piece of its body in arrival order (never for trailers).
  // The URL is read as the URL standard reads it (spaces and the like in the path and query are
  // percent-encoded); a control character left in it fails with "builder error" beneath which
  // "URL holds control character U+XXXX at byte N" stands, before any request is sent.
  // extra_headers ("name: value") go with every request of this call, redirects included.
  HttpResult<void> get(std::string_view url, const HeadHandler& on_head, const DataHandler& on_data,
                       std::span<const std::string> extra_headers = {});

  // One GET whose body is read whole into memory, whatever the status. on_head (optional) may
  // refuse the response before its body is read. More than max_body_bytes fails at stage body.
  // Every body failure reads "error decoding response body" with the reason beneath it.
  HttpResult<WholeResponse> get_whole(std::string_view url, std::size_t max_body_bytes,
                                      const HeadHandler& on_head = {});

 private:
  friend Result<HttpClient> http_client(const Settings&, const ClientTimeouts&);
  using Headers = CHandle<curl_slist, curl_slist_free_all>;
  HttpClient(CHandle<CURL, curl_easy_cleanup> easy, Headers headers, ClientTimeouts timeouts)
      : easy_(std::move(easy)), headers_(std::move(headers)), timeouts_(timeouts) {}
  HttpResult<void> run(std::string_view url, const HeadHandler& on_head, const DataHandler& on_data,
                       std::string_view body_message, std::span<const std::string> extra_headers);

  CHandle<CURL, curl_easy_cleanup> easy_;
  Headers headers_;  // referenced by easy_, so it lives as long
  ClientTimeouts timeouts_;
};

// A new client with the installer's settings; fails only when libcurl cannot be set up.
Result<HttpClient> http_client(const Settings& settings, const ClientTimeouts& timeouts = {});

// For statuses 400..599: "HTTP status client error ({} {}) for url ({})" (4xx) or
// "HTTP status server error ({} {}) for url ({})" (5xx); none for every other status.
std::optional<InstallerError> status_error(const ResponseHead& head);

// The server's own phrase when it sent one, else the standard phrase of the code,
// else "<unknown status code>".
std::string reason_phrase(long status, std::string_view server_phrase);

// The URL as given, with the password of its user-info replaced by "***".
std::string masked_url(std::string_view url);

}  // namespace kelp::release
