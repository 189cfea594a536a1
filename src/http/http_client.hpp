#pragma once
// The HTTP client behind every request of the installer (manifest and archive download):
// libcurl, HTTP/1.1, `accept: */*`, our user agent, no content decoding, connection set-up
// limited to 15 s, at most 10 redirects in a row, http and https only (redirects included),
// proxies from the environment (else the system's settings, see proxy_env.hpp), and only the roots
// of Settings::root_certificates trusted.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/c_handle.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "http/response_head.hpp"
#include "http/url.hpp"

namespace kelp::http {

inline constexpr int MAX_REDIRECTS = 10;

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

  // Every later transfer of this client ends within a tenth of a second once `stop` is requested;
  // the call then fails at stage handler with "transfer stopped".
  void stop_on(StopToken stop) { stop_ = std::move(stop); }
  const StopToken& stop_token() const { return stop_; }

  // One GET whose body is read whole into memory, whatever the status. on_head (optional) may
  // refuse the response before its body is read. More than max_body_bytes fails at stage body.
  // Every body failure reads "error decoding response body" with the reason beneath it.
  HttpResult<WholeResponse> get_whole(std::string_view url, std::size_t max_body_bytes,
                                      const HeadHandler& on_head = {});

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
  HttpResult<void> run(std::string_view url, const HeadHandler& on_head, const DataHandler& on_data,
                       std::string_view body_message, std::span<const std::string> extra_headers);

  // The handle keeps pointers to these between transfers; each is replaced only after the
  // handle points elsewhere, so it never holds a freed one.
  Headers headers_;       // the client's own list
  Headers call_headers_;  // the last call's list with its extra headers, if it had any
  Url url_;               // the URL of the last hop
  ErrorBuffer error_buffer_;
  ClientTimeouts timeouts_;
  StopToken stop_;
  Multi multi_;  // runs each transfer of easy_ (and keeps its connections between them)
  Easy easy_;    // declared last, so it goes first, before what it points at
};

// A new client with the installer's settings; fails only when libcurl cannot be set up.
Result<HttpClient> http_client(const Settings& settings, const ClientTimeouts& timeouts = {});

}  // namespace kelp::http
