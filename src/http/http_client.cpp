#include "http/http_client.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "core/version.hpp"
#include "http/proxy_env.hpp"

namespace kelp::http {

namespace {

// The one header of our own besides the user agent.
constexpr const char* ACCEPT_HEADER = "accept: */*";

// libcurl's process-wide set-up, done once before the first handle.
struct CurlGlobal {
  CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
};

bool is_redirect_status(long status) {
  // The redirect statuses of the fetch rules; other 3xx are final responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Sets options in order until libcurl refuses one; the first refusal is kept.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class T>
  Options& set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

HttpFailure failure(FailureStage stage, std::string message, std::string cause,
                    ErrorKind kind = ErrorKind::other) {
  return {stage, InstallerError::from_chain({std::move(message), std::move(cause)}, kind)};
}

// State of one request/response exchange (one hop of a redirect chain).
struct Exchange {
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::DataHandler* on_data = nullptr;
  std::string url;          // masked text of this hop's URL
  std::string request_url;  // the same, unmasked

  ResponseHeadReader reader;
  bool head_complete = false;  // the final (non-1xx) head of this hop is in
  bool redirect = false;       // ...and it asks for a redirect that we follow
  bool head_delivered = false;
  std::optional<InstallerError> handler_error;
  StopToken stop;  // a stop asked for ends the transfer like a handler's error

  // The stall rule: once the connection is up, no byte at all for `stall` ends the transfer.
  CURL* easy = nullptr;
  std::chrono::steady_clock::duration stall{};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_byte{};
  bool stalled = false;

  bool interim() const { return reader.status() >= 100 && reader.status() < 200; }

  ResponseHead response_head() const { return reader.head(url, request_url); }

  // Runs a caller's handler; any error or exception stops the transfer.
  template <class F>
  bool call_handler(F&& f) {
    try {
      Result<void> r = f();
      if (r) return true;
      handler_error = std::move(r.error());
    } catch (const std::exception& e) {
      handler_error =
          InstallerError(std::string("internal error in a response handler: ") + e.what());
    } catch (...) {
      handler_error = InstallerError("internal error in a response handler");
    }
    return false;
  }

  // Returns false to abort the transfer.
  bool head_end() {
    if (interim()) return true;  // an interim head; the real one follows
    head_complete = true;
    redirect = is_redirect_status(reader.status()) && !reader.location().empty();
    if (redirect) return true;
    head_delivered = true;
    const ResponseHead head = response_head();
    return !*on_head || call_handler([&] { return (*on_head)(head); });
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (ex->head_complete && !ex->interim()) return n;  // trailer fields
  if (line.starts_with("HTTP/")) {
    ex->head_complete = false;
    ex->reader.status_line(line);
    return n;
  }
  if (line == "\r\n" || line == "\n") return ex->head_end() ? n : 0;
  ex->reader.field_line(line);
  return n;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_byte = std::chrono::steady_clock::now();
  if (ex->redirect || !ex->head_delivered || n == 0) return n;  // a redirect's body is dropped
  if (!*ex->on_data) return n;
  return ex->call_handler([&] { return (*ex->on_data)(std::string_view(data, n)); }) ? n : 0;
}

// Called by libcurl while the transfer runs, at least at every turn of perform()'s loop. A speed
// limit (CURLOPT_LOW_SPEED_*) would fire on a trickle too, so the rule is checked here as it is
// stated: the time since the last byte, counted from the moment the connection was up (before
// that, the connection limit applies).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->stop.stop_requested()) {
    ex->handler_error = InstallerError("transfer stopped", ErrorKind::cancelled);
    return 1;
  }
  curl_off_t connected_us = 0;
  if (curl_easy_getinfo(ex->easy, CURLINFO_PRETRANSFER_TIME_T, &connected_us) != CURLE_OK ||
      connected_us <= 0)
    return 0;
  const auto quiet_since =
      std::max(ex->last_byte, ex->started + std::chrono::microseconds(connected_us));
  if (std::chrono::steady_clock::now() - quiet_since < ex->stall) return 0;
  ex->stalled = true;
  return 1;
}

// How often a transfer that hears nothing looks at its stop token.
constexpr int STOP_LOOK_MS = 50;

// One transfer of `easy`, to its end or until ex.stop is asked for. curl_easy_perform would look at
// the stop only about once a second while a server sends nothing; this loop over a multi handle
// looks every STOP_LOOK_MS, so that a Cancel or a closed window ends such a request at once.
CURLcode perform(CURLM* multi, CURL* easy, Exchange& ex) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
          result = message->data.result;
      }
      break;
    }
    if (ex.stop.stop_requested()) {
      ex.handler_error = InstallerError("transfer stopped", ErrorKind::cancelled);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, STOP_LOOK_MS, nullptr) != CURLM_OK) break;
  }
  // Ends a transfer still under way; the handle is then free for the client's next request.
  (void)curl_multi_remove_handle(multi, easy);
  return result;
}

// Whether a failed transfer's code says the connection failed us (rather than our own limits,
// settings or the server's certificate).
ErrorKind transfer_kind(CURLcode code, const Exchange& ex) {
  // Not a byte since the connection was up: the server is there and does not answer.
  if (ex.stalled)
    return ex.last_byte == std::chrono::steady_clock::time_point{} ? ErrorKind::no_answer
                                                                   : ErrorKind::network;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return ErrorKind::network;
    default:
      return ErrorKind::other;
  }
}

// The client's own description of a failed transfer.
std::string curl_cause(CURLcode code, const Exchange& ex, const char* error_buffer,
                       const ClientTimeouts& timeouts) {
  if (ex.stalled)
    return "connection stalled: no data received for " + std::to_string(timeouts.stall.count()) +
           " seconds";
  std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  return lossy_utf8(text);
}

}  // namespace

Result<HttpClient> http_client(const Settings& settings, const ClientTimeouts& timeouts) {
  static const CurlGlobal global;
  if (global.code != CURLE_OK)
    return fail(InstallerError::from_chain(
        {"HTTP client could not be set up", curl_easy_strerror(global.code)}));
  HttpClient::Easy easy(curl_easy_init());
  HttpClient::Multi multi(curl_multi_init());
  if (!easy || !multi) return fail("HTTP client could not be set up");

  HttpClient::Headers headers(curl_slist_append(nullptr, ACCEPT_HEADER));
  if (!headers) return fail("HTTP client could not be set up");
  auto error_buffer = std::make_unique<char[]>(CURL_ERROR_SIZE);

  curl_blob roots{const_cast<char*>(settings.root_certificates.data()),
                  settings.root_certificates.size(), CURL_BLOB_COPY};
  std::string user_agent(PACKAGE_USER_AGENT);
  Options options(easy.get());
  options.set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)  // followed by us, one hop at a time (see run)
      .set(CURLOPT_USERAGENT, user_agent.c_str())
      .set(CURLOPT_HTTPHEADER, headers.get())
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count() * 1000))
      .set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, &on_progress)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Only the compiled-in roots: clear libcurl's built-in store locations.
  options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
      .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
      .set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr))
      .set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  if (!settings.root_certificates.empty())
    options.set(CURLOPT_CAINFO_BLOB, &roots).set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  options.set(CURLOPT_HEADERFUNCTION, &on_header_line)
      .set(CURLOPT_WRITEFUNCTION, &on_body_piece)
      .set(CURLOPT_ERRORBUFFER, error_buffer.get());
  if (options.code() != CURLE_OK)
    return fail(InstallerError::from_chain(
        {"HTTP client could not be set up", curl_easy_strerror(options.code())}));
  return HttpClient(std::move(multi), std::move(easy), std::move(headers), std::move(error_buffer),
                    timeouts);
}

HttpResult<void> HttpClient::get(std::string_view url, const HeadHandler& on_head,
                                 const DataHandler& on_data,
                                 std::span<const std::string> extra_headers) {
  return run(url, on_head, on_data, "request or response body error", extra_headers);
}

HttpResult<WholeResponse> HttpClient::get_whole(std::string_view url, std::size_t max_body_bytes,
                                                const HeadHandler& on_head) {
  WholeResponse response;
  bool too_large = false;
  auto head = [&](const ResponseHead& h) -> Result<void> {
    response.head = h;
    if (h.content_length)
      response.body.reserve(std::min<std::uint64_t>(*h.content_length, max_body_bytes));
    return on_head ? on_head(h) : Result<void>();
  };
  auto data = [&](std::string_view piece) -> Result<void> {
    if (piece.size() > max_body_bytes - response.body.size()) {
      too_large = true;
      return fail("response body is larger than " + std::to_string(max_body_bytes) + " bytes");
    }
    response.body.append(piece);
    return {};
  };
  auto result = run(url, head, data, "error decoding response body", {});
  if (!result && too_large) {
    return tl::unexpected(
        HttpFailure{FailureStage::body,
                    std::move(result.error().error).context("error decoding response body")});
  }
  if (!result) return pass_on(std::move(result));
  return response;
}

HttpResult<void> HttpClient::run(std::string_view url_text_in, const HeadHandler& on_head,
                                 const DataHandler& on_data, std::string_view body_message,
                                 std::span<const std::string> extra_headers) {
  // Parse first: a URL that does not parse, or names another scheme, never reaches the network.
  Url url(curl_url());
  if (!url) return tl::unexpected(failure(FailureStage::request, "builder error", "out of memory"));
  if (auto refused = set_url(url.get(), url_text_in))
    return tl::unexpected(failure(FailureStage::request, "builder error", std::move(*refused)));
  if (!is_http_scheme(url_scheme(url.get())))
    return tl::unexpected(failure(FailureStage::request,
                                  "builder error for url (" + masked_url(url_text(url.get())) + ")",
                                  "URL scheme is not allowed"));

  // This call's header list: the client's own, or a copy with the caller's after it.
  Headers call_headers;
  if (!extra_headers.empty()) {
    call_headers.reset(curl_slist_append(nullptr, ACCEPT_HEADER));
    for (const auto& header : extra_headers) {
      if (!call_headers) break;
      curl_slist* grown = curl_slist_append(call_headers.get(), header.c_str());
      if (!grown) call_headers.reset();
    }
    if (!call_headers)
      return tl::unexpected(failure(FailureStage::request, "builder error", "out of memory"));
  }
  CURL* e = easy_.get();
  curl_slist* headers = call_headers ? call_headers.get() : headers_.get();
  if (CURLcode rc = curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers); rc != CURLE_OK)
    return tl::unexpected(failure(FailureStage::request, "builder error", curl_easy_strerror(rc)));
  call_headers_ = std::move(call_headers);

  for (int redirects = 0;; ++redirects) {
    Exchange ex;
    ex.on_head = &on_head;
    ex.on_data = &on_data;
    ex.stop = stop_;
    ex.request_url = url_text(url.get());
    ex.url = masked_url(ex.request_url);
    const RequestProxy proxy = request_proxy(url_scheme(url.get()), url_host(url.get()));
    auto hop_error = [&](CURLcode rc) {
      return tl::unexpected(failure(FailureStage::request,
                                    "error sending request for url (" + ex.url + ")",
                                    curl_easy_strerror(rc)));
    };
    if (CURLcode rc = curl_easy_setopt(e, CURLOPT_CURLU, url.get()); rc != CURLE_OK)
      return hop_error(rc);
    url_ = std::move(url);
    // The callbacks run only inside curl_easy_perform, so the pointers to this hop's exchange
    // are not followed after it.
    Options hop(e);
    // An empty proxy means none: libcurl must not consult the environment on its own.
    hop.set(CURLOPT_PROXY, proxy.proxy.c_str())
        .set(CURLOPT_NOPROXY, proxy.no_proxy.c_str())
        .set(CURLOPT_HEADERDATA, &ex)
        .set(CURLOPT_WRITEDATA, &ex)
        .set(CURLOPT_XFERINFODATA, &ex);
    if (hop.code() != CURLE_OK) return hop_error(hop.code());
    ex.easy = e;
    ex.stall = timeouts_.stall;
    ex.started = std::chrono::steady_clock::now();
    error_buffer_[0] = '\0';
    CURLcode code = perform(multi_.get(), e, ex);
    std::string cause =
        code == CURLE_OK ? std::string() : curl_cause(code, ex, error_buffer_.get(), timeouts_);

    if (ex.handler_error)
      return tl::unexpected(HttpFailure{FailureStage::handler, std::move(*ex.handler_error)});
    if (code != CURLE_OK) {
      if (ex.head_delivered) {
        bool framing = cause.find("chunk") != std::string::npos;
        return tl::unexpected(
            failure(FailureStage::body,
                    framing ? "error decoding response body" : std::string(body_message), cause,
                    transfer_kind(code, ex)));
      }
      return tl::unexpected(failure(FailureStage::request,
                                    "error sending request for url (" + ex.url + ")", cause,
                                    transfer_kind(code, ex)));
    }
    if (!ex.redirect) {
      if (!ex.head_delivered) {
        // A response without a head the callbacks saw (libcurl accepted it); report it now.
        if (on_head) {
          auto r = on_head(ex.response_head());
          if (!r) return tl::unexpected(HttpFailure{FailureStage::handler, std::move(r.error())});
        }
      }
      return {};
    }

    auto redirect_error = [&](std::string cause) {
      return tl::unexpected(failure(FailureStage::request,
                                    "error following redirect for url (" + ex.url + ")",
                                    std::move(cause)));
    };
    if (redirects == MAX_REDIRECTS) return redirect_error("too many redirects");
    url.reset(curl_url_dup(url_.get()));
    if (!url) return redirect_error("out of memory");
    if (auto refused = set_url(url.get(), ex.reader.location()))
      return redirect_error("invalid location: " + *refused);
    if (!is_http_scheme(url_scheme(url.get()))) return redirect_error("URL scheme is not allowed");
  }
}

}  // namespace kelp::http
