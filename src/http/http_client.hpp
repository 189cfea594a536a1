#pragma once
// The HTTP client behind every request of the installer (manifest and archive download):
// libcurl, HTTP/1.1, `accept: */*`, our user agent, no content decoding, connection set-up
// limited to 15 s, then the time rules of transfer_watch.hpp (an answer, no stall, a floor rate),
// at most 10 redirects in a row, http and https only (redirects included, and never from https
// down to http), proxies from the environment (else the system's settings, see proxy_env.hpp),
// and only the roots of Settings::root_certificates trusted.

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/c_handle.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "http/response_head.hpp"
#include "http/transfer_watch.hpp"
#include "http/url.hpp"

namespace kelp::http {

inline constexpr int MAX_REDIRECTS = 10;

// The most one exchange's response head may hold, interim heads included; more fails with
// "the server's response head is too large". Below libcurl's own limits (one line past 100 KiB,
// a head past 300 KiB), so a long head is refused here, in our words; libcurl's refusal of one
// long line, which comes before any callback sees it, is given the same words.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = 256 * 1024;

// Where a request stopped: before the final response head was in (request: "builder error",
// "builder error for url (…)", "error following redirect for url (…)", "error sending request
// for url (…)"), while reading the body (body: "request or response body error" or "error
// decoding response body"), or in a caller's handler, whose error comes back unchanged.
enum class FailureStage { request, body, handler };

struct HttpFailure {
  FailureStage stage;
  InstallerError error;
  // The time rule that ended the transfer, if one did (a caller may retry a stall, not a crawl).
  TransferVerdict ended_by = TransferVerdict::go_on;
};

template <class T>
using HttpResult = tl::expected<T, HttpFailure>;

struct WholeResponse {
  ResponseHead head;
  std::string body;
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
  // Once `stop` is asked for, the transfer ends within a tenth of a second and the call fails at
  // stage handler with "transfer stopped".
  HttpResult<void> get(std::string_view url, const StopToken& stop, const HeadHandler& on_head,
                       const DataHandler& on_data, std::span<const std::string> extra_headers = {});

  // One GET whose body is read whole into memory, whatever the status. on_head (optional) may
  // refuse the response before its body is read. More than max_body_bytes fails at stage body.
  // Every body failure reads "error decoding response body" with the reason beneath it.
  HttpResult<WholeResponse> get_whole(std::string_view url, const StopToken& stop,
                                      std::size_t max_body_bytes, const HeadHandler& on_head = {});

 private:
  friend Result<HttpClient> http_client(const Settings&, const ClientTimeouts&);
  using Easy = CHandle<CURL, curl_easy_cleanup>;
  using Multi = CHandle<CURLM, curl_multi_cleanup>;
  using Headers = CHandle<curl_slist, curl_slist_free_all>;
  using ErrorBuffer = std::unique_ptr<char[]>;  // CURL_ERROR_SIZE bytes
  HttpClient(Multi multi, Easy easy, Headers headers, ErrorBuffer error_buffer,
             ClientTimeouts timeouts)
      : headers_(std::move(headers)),
        error_buffer_(std::move(error_buffer)),
        timeouts_(timeouts),
        multi_(std::move(multi)),
        easy_(std::move(easy)) {}
  struct Call;  // what one get or get_whole hands every hop
  HttpResult<void> run(std::string_view url, Call call, std::span<const std::string> extra_headers);
  HttpResult<void> use_headers(std::span<const std::string> extra_headers);
  // One request/response exchange at `url`; the URL of the next hop when it redirects.
  HttpResult<std::optional<Url>> exchange(Url url, const Call& call, int redirects);

  // The handle keeps pointers to these between transfers; each is replaced only after the
  // handle points elsewhere, so it never holds a freed one.
  Headers headers_;       // the client's own list
  Headers call_headers_;  // the last call's list with its extra headers, if it had any
  Url url_;               // the URL of the last hop
  ErrorBuffer error_buffer_;
  ClientTimeouts timeouts_;
  Multi multi_;  // runs each transfer of easy_ (and keeps its connections between them)
  Easy easy_;    // declared last, so it goes first, before what it points at
};

// A new client with the installer's settings; fails only when libcurl cannot be set up.
Result<HttpClient> http_client(const Settings& settings, const ClientTimeouts& timeouts = {});

}  // namespace kelp::http
