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
  Exchange(const HttpClient::HeadHandler& head, const HttpClient::DataHandler& data,
           const StopToken& stop_token, const ClientTimeouts& timeouts)
      : on_head(&head), on_data(&data), stop(&stop_token), watch(timeouts) {}

  const HttpClient::HeadHandler* on_head;
  const HttpClient::DataHandler* on_data;
  const StopToken* stop;    // a stop asked for ends the transfer like a handler's error
  std::string url;          // masked text of this hop's URL
  std::string request_url;  // the same, unmasked

  ResponseHeadReader reader;
  std::size_t head_bytes = 0;   // of this hop's heads so far, interim ones included
  bool head_too_large = false;  // ...past MAX_RESPONSE_HEAD_BYTES
  bool head_complete = false;   // the final (non-1xx) head of this hop is in
  bool redirect = false;        // ...and it asks for a redirect that we follow
  bool head_delivered = false;
  std::optional<InstallerError> handler_error;

  // The time rules, counted from the moment the connection was up (before that, the connection
  // limit applies).
  CURL* easy = nullptr;
  TransferWatch watch;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  TransferVerdict ended_by = TransferVerdict::go_on;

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
  ex->watch.received(n, std::chrono::steady_clock::now());
  std::string_view line(data, n);
  if (ex->head_complete && !ex->interim()) return n;  // trailer fields
  ex->head_bytes += n;
  if (ex->head_bytes > MAX_RESPONSE_HEAD_BYTES) {
    ex->head_too_large = true;
    return 0;
  }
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
  ex->watch.received(n, std::chrono::steady_clock::now());
  if (ex->redirect || !ex->head_delivered || n == 0) return n;  // a redirect's body is dropped
  if (!*ex->on_data) return n;
  return ex->call_handler([&] { return (*ex->on_data)(std::string_view(data, n)); }) ? n : 0;
}

// Called by libcurl while the transfer runs, at every turn of perform()'s loop at least, also
// while waiting for a connection. libcurl's speed limit
// (CURLOPT_LOW_SPEED_*) judges a recent average, which a server that sends in bursts can keep
// above the limit while it moves too little in a window; the rules are checked here as stated.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->stop->stop_requested()) {
    ex->handler_error = InstallerError("transfer stopped", ErrorKind::cancelled);
    return 1;
  }
  if (!ex->watch.is_connected()) {
    curl_off_t connected_us = 0;
    if (curl_easy_getinfo(ex->easy, CURLINFO_PRETRANSFER_TIME_T, &connected_us) != CURLE_OK ||
        connected_us <= 0)
      return 0;
    ex->watch.connected(ex->started + std::chrono::microseconds(connected_us));
  }
  ex->ended_by = ex->watch.verdict(std::chrono::steady_clock::now());
  return ex->ended_by == TransferVerdict::go_on ? 0 : 1;
}

// How often a transfer that hears nothing looks at its stop token and its time rules.
constexpr int LOOK_INTERVAL_MS = 50;

// One transfer of `easy`, to its end or until ex.stop is asked for. curl_easy_perform would look
// only about once a second while a server sends nothing; this loop over a multi handle looks every
// LOOK_INTERVAL_MS, so that a Cancel or a closed window ends such a request at once.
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
    if (ex.stop->stop_requested()) {
      ex.handler_error = InstallerError("transfer stopped", ErrorKind::cancelled);
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, LOOK_INTERVAL_MS, nullptr) != CURLM_OK) break;
  }
  // Ends a transfer still under way; the handle is then free for the client's next request.
  (void)curl_multi_remove_handle(multi, easy);
  return result;
}

// libcurl's refusal of a head line too long for its buffer (100 KiB), before our callback sees
// it: "out of memory" in older versions, a code of its own in newer ones.
bool curl_refused_head(CURLcode code, const Exchange& ex) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (code == CURLE_TOO_LARGE) return !ex.head_complete;
#endif
  return code == CURLE_OUT_OF_MEMORY && ex.watch.is_connected() && !ex.head_complete;
}

// Whether a failed transfer says the connection failed us (rather than our own limits, settings,
// the server's certificate or its head).
ErrorKind transfer_kind(CURLcode code, const Exchange& ex) {
  // Not a byte since the connection was up: the server is there and does not answer.
  if (ex.ended_by == TransferVerdict::no_answer) return ErrorKind::no_answer;
  if (ex.ended_by != TransferVerdict::go_on) return ErrorKind::network;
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

// The failure of a transfer that libcurl ended with `code`: at stage request until the final head
// was handed over, at stage body after, with the client's own description beneath.
HttpFailure transfer_failure(CURLcode code, const Exchange& ex, const char* error_buffer,
                             const ClientTimeouts& timeouts, std::string_view body_message) {
  std::string cause;
  ErrorKind kind = transfer_kind(code, ex);
  if (ex.ended_by != TransferVerdict::go_on) {
    cause = verdict_text(ex.ended_by, timeouts);
  } else if (ex.head_too_large || curl_refused_head(code, ex)) {
    cause = "the server's response head is too large";
    kind = ErrorKind::other;
  } else {
    cause = lossy_utf8(error_buffer[0] ? error_buffer : curl_easy_strerror(code));
  }
  // libcurl reports a malformed chunk and a broken connection with one code; its text tells.
  const bool framing = code == CURLE_RECV_ERROR && cause.find("chunk") != std::string::npos;
  HttpFailure out =
      ex.head_delivered
          ? failure(FailureStage::body,
                    framing ? "error decoding response body" : std::string(body_message), cause,
                    kind)
          : failure(FailureStage::request, "error sending request for url (" + ex.url + ")", cause,
                    kind);
  out.ended_by = ex.ended_by;
  return out;
}

// Where a followed redirect leads: its location read against the URL it came from. A chain that
// started on https stays on https.
HttpResult<Url> redirect_target(const Exchange& ex, CURLU* from, bool https_only, int redirects) {
  auto refused = [&](std::string cause, ErrorKind kind = ErrorKind::other) {
    return tl::unexpected(failure(FailureStage::request,
                                  "error following redirect for url (" + ex.url + ")",
                                  std::move(cause), kind));
  };
  if (redirects == MAX_REDIRECTS) return refused("too many redirects");
  Url url(curl_url_dup(from));
  if (!url) return refused("out of memory");
  if (auto invalid = set_url(url.get(), ex.reader.location()))
    return refused("invalid location: " + *invalid);
  const std::string scheme = url_scheme(url.get());
  if (!is_http_scheme(scheme)) return refused("URL scheme is not allowed");
  if (https_only && scheme != "https")
    return refused("redirect from https to http refused: " + masked_url(url_text(url.get())),
                   ErrorKind::network);
  return url;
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
      .set(CURLOPT_FOLLOWLOCATION, 0L)  // followed by us, one hop at a time (redirect_target)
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

struct HttpClient::Call {
  const StopToken& stop;
  const HeadHandler& on_head;
  const DataHandler& on_data;
  std::string_view body_message;  // the outermost message of a body failure
  bool https_only = false;        // set from the first URL: redirects may not leave https
};

HttpResult<void> HttpClient::get(std::string_view url, const StopToken& stop,
                                 const HeadHandler& on_head, const DataHandler& on_data,
                                 std::span<const std::string> extra_headers) {
  return run(url, {stop, on_head, on_data, "request or response body error"}, extra_headers);
}

HttpResult<WholeResponse> HttpClient::get_whole(std::string_view url, const StopToken& stop,
                                                std::size_t max_body_bytes,
                                                const HeadHandler& on_head) {
  WholeResponse response;
  bool too_large = false;
  HeadHandler head = [&](const ResponseHead& h) -> Result<void> {
    response.head = h;
    if (h.content_length)
      response.body.reserve(std::min<std::uint64_t>(*h.content_length, max_body_bytes));
    return on_head ? on_head(h) : Result<void>();
  };
  DataHandler data = [&](std::string_view piece) -> Result<void> {
    if (piece.size() > max_body_bytes - response.body.size()) {
      too_large = true;
      return fail("response body is larger than " + std::to_string(max_body_bytes) + " bytes");
    }
    response.body.append(piece);
    return {};
  };
  auto result = run(url, {stop, head, data, "error decoding response body"}, {});
  if (!result && too_large) {
    return tl::unexpected(
        HttpFailure{FailureStage::body,
                    std::move(result.error().error).context("error decoding response body")});
  }
  if (!result) return pass_on(std::move(result));
  return response;
}

HttpResult<void> HttpClient::run(std::string_view url_text_in, Call call,
                                 std::span<const std::string> extra_headers) {
  // Parse first: a URL that does not parse, or names another scheme, never reaches the network.
  Url url(curl_url());
  if (!url) return tl::unexpected(failure(FailureStage::request, "builder error", "out of memory"));
  if (auto refused = set_url(url.get(), url_text_in))
    return tl::unexpected(failure(FailureStage::request, "builder error", std::move(*refused)));
  const std::string scheme = url_scheme(url.get());
  if (!is_http_scheme(scheme))
    return tl::unexpected(failure(FailureStage::request,
                                  "builder error for url (" + masked_url(url_text(url.get())) + ")",
                                  "URL scheme is not allowed"));
  call.https_only = scheme == "https";
  if (auto headers = use_headers(extra_headers); !headers) return headers;

  for (int redirects = 0;; ++redirects) {
    auto next = exchange(std::move(url), call, redirects);
    if (!next) return pass_on(std::move(next));
    if (!*next) return {};
    url = std::move(**next);
  }
}

// This call's header list: the client's own, or a copy with the caller's after it.
HttpResult<void> HttpClient::use_headers(std::span<const std::string> extra_headers) {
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
  curl_slist* headers = call_headers ? call_headers.get() : headers_.get();
  if (CURLcode rc = curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers); rc != CURLE_OK)
    return tl::unexpected(failure(FailureStage::request, "builder error", curl_easy_strerror(rc)));
  call_headers_ = std::move(call_headers);
  return {};
}

HttpResult<std::optional<Url>> HttpClient::exchange(Url url, const Call& call, int redirects) {
  CURL* e = easy_.get();
  Exchange ex(call.on_head, call.on_data, call.stop, timeouts_);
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
  // The callbacks run only inside perform, so the pointers to this hop's exchange are not
  // followed after it.
  Options hop(e);
  // An empty proxy means none: libcurl must not consult the environment on its own.
  hop.set(CURLOPT_PROXY, proxy.proxy.c_str())
      .set(CURLOPT_NOPROXY, proxy.no_proxy.c_str())
      .set(CURLOPT_HEADERDATA, &ex)
      .set(CURLOPT_WRITEDATA, &ex)
      .set(CURLOPT_XFERINFODATA, &ex);
  if (hop.code() != CURLE_OK) return hop_error(hop.code());
  ex.easy = e;
  ex.started = std::chrono::steady_clock::now();
  error_buffer_[0] = '\0';
  const CURLcode code = perform(multi_.get(), e, ex);

  if (ex.handler_error)
    return tl::unexpected(HttpFailure{FailureStage::handler, std::move(*ex.handler_error)});
  if (code != CURLE_OK)
    return tl::unexpected(
        transfer_failure(code, ex, error_buffer_.get(), timeouts_, call.body_message));
  if (ex.redirect) {
    auto next = redirect_target(ex, url_.get(), call.https_only, redirects);
    if (!next) return pass_on(std::move(next));
    return std::optional<Url>(std::move(*next));
  }
  // A response without a head the callbacks saw (libcurl accepted it); report it now.
  if (!ex.head_delivered && call.on_head) {
    if (auto r = call.on_head(ex.response_head()); !r)
      return tl::unexpected(HttpFailure{FailureStage::handler, std::move(r.error())});
  }
  return std::optional<Url>();
}

}  // namespace kelp::http
