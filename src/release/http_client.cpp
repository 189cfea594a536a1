#include "release/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/system_proxy.hpp"
#include "core/text.hpp"

namespace kelp::release {

namespace {

using Url = CHandle<CURLU, curl_url_cleanup>;
using CurlText = CHandle<char, curl_free>;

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

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// An environment value that is set, non-empty and valid UTF-8; others count as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::string text(value);
  if (lossy_utf8(text) != text) return std::nullopt;
  return text;
}

std::optional<std::string> first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto v = env_text(name)) return v;
  return std::nullopt;
}

// The proxy for one request. libcurl would skip the upper-case HTTP_PROXY (a guard for CGI
// programs, where it can come from a request header); this installer is no CGI program and
// honours both spellings, lower case first, as it does for the others.
std::string proxy_for_scheme(std::string_view scheme) {
  std::optional<std::string> proxy = scheme == "https" ? first_env({"https_proxy", "HTTPS_PROXY"})
                                                       : first_env({"http_proxy", "HTTP_PROXY"});
  if (!proxy) proxy = first_env({"all_proxy", "ALL_PROXY"});
  return proxy.value_or("");
}

// With no proxy variable at all, the system's settings (a program started from the Finder on
// macOS sees no variables); elsewhere there are none.
std::string system_proxy(std::string_view scheme, std::string_view host) {
  if (first_env(
          {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}))
    return {};
  auto settings = read_system_proxy_settings();
  return settings ? system_proxy_for(*settings, scheme, host) : std::string();
}

std::string url_host(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &text, 0) != CURLUE_OK || !text) return {};
  CurlText owned(text);
  return std::string(owned.get());
}

std::string url_text(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return {};
  CurlText owned(text);
  return std::string(owned.get());
}

std::string url_scheme(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &text, 0) != CURLUE_OK || !text) return {};
  CurlText owned(text);
  return ascii_lower(owned.get());
}

// The URL standard's first steps, which libcurl's parser leaves out: C0 controls and spaces
// around the URL are dropped, and tabs and line breaks anywhere in it.
std::string url_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// A control character that survives those steps (NUL included) would cut the URL at the C
// boundary or be sent as it is, so it is refused: C0 controls, DEL, and C1 controls in UTF-8.
std::optional<std::string> control_character(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  for (std::size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = 0x110000;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) code = c;
    if (c == 0xC2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      code = static_cast<unsigned char>(text[i + 1]);
    if (code == 0x110000) continue;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", code);
    return std::string("URL holds control character ") + name + " at byte " + std::to_string(i);
  }
  return std::nullopt;
}

// The URL standard's percent-encode sets for the path, the query and the fragment of http and
// https URLs, besides C0 controls (refused above) and every byte above 0x7E.
constexpr std::string_view PATH_ENCODED = " \"#<>?^`{}";
constexpr std::string_view QUERY_ENCODED = " \"#<>'";
constexpr std::string_view FRAGMENT_ENCODED = " \"<>`";

void percent_encode(std::string_view text, std::string_view set, std::string& out) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || set.find(ch) != std::string_view::npos) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Percent-encodes the path, query and fragment of a URL or relative reference as the URL
// standard does, before libcurl parses it. libcurl's own encoding (CURLU_URLENCODE, and what it
// does to a relative location) writes a space in the query as '+', uses lower-case hex and
// leaves ", <, >, `, {, } and ^ as they are, so a server would see another target than a
// browser asks for. The scheme and the authority are left to libcurl (host names to IDNA).
std::string encode_url_text(std::string_view text) {
  std::size_t rest = 0;
  const auto scheme_end =
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  if (scheme_end != std::string_view::npos && scheme_end > 0 && text[scheme_end] == ':' &&
      std::isalpha(static_cast<unsigned char>(text[0])))
    rest = scheme_end + 1;
  if (text.substr(rest).starts_with("//")) {
    rest = text.find_first_of("/?#", rest + 2);
    if (rest == std::string_view::npos) return std::string(text);
  }
  std::string out(text.substr(0, rest));
  const auto fragment = text.find('#', rest);
  const auto query = text.substr(0, fragment).find('?', rest);
  const auto path_end = std::min(query, fragment);
  percent_encode(text.substr(rest, path_end - rest), PATH_ENCODED, out);
  if (query != std::string_view::npos) {
    out += '?';
    percent_encode(text.substr(query + 1, fragment - query - 1), QUERY_ENCODED, out);
  }
  if (fragment != std::string_view::npos) {
    out += '#';
    percent_encode(text.substr(fragment + 1), FRAGMENT_ENCODED, out);
  }
  return out;
}

// Parses `text` into `url` (relative to what `url` holds, for a redirect's location) by the
// URL standard's rules as far as they concern a request: the cause of the refusal, or none.
std::optional<std::string> set_url(CURLU* url, std::string_view text) {
  if (auto control = control_character(text)) return control;
  std::string given = encode_url_text(url_input(text));
  // Spaces left in the user-info are allowed as the standard allows them; in a host they fail.
  CURLUcode rc =
      curl_url_set(url, CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  return std::nullopt;
}

HttpFailure failure(FailureStage stage, std::string message, std::string cause) {
  return {stage, InstallerError::from_chain({std::move(message), std::move(cause)})};
}

// State of one request/response exchange (one hop of a redirect chain).
struct Exchange {
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::DataHandler* on_data = nullptr;
  std::string url;          // masked text of this hop's URL
  std::string request_url;  // the same, unmasked
  char error_buffer[CURL_ERROR_SIZE] = {};

  long status = 0;
  std::string reason;
  std::string location;
  std::optional<std::uint64_t> content_length;
  std::vector<std::pair<std::string, std::string>> fields;
  bool chunked = false;
  bool head_complete = false;  // the final (non-1xx) head of this hop is in
  bool redirect = false;       // ...and it asks for a redirect that we follow
  bool head_delivered = false;
  std::optional<InstallerError> handler_error;

  // The stall rule: once the connection is up, no byte at all for `stall` ends the transfer.
  CURL* easy = nullptr;
  std::chrono::steady_clock::duration stall{};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_byte{};
  bool stalled = false;

  void start_head(std::string_view status_line) {
    status = 0;
    reason.clear();
    location.clear();
    content_length.reset();
    fields.clear();
    chunked = false;
    // "HTTP/1.1 500 Internal Server Error": the code after the first space, the phrase after the
    // second.
    auto sp = status_line.find(' ');
    if (sp == std::string_view::npos) return;
    auto rest = status_line.substr(sp + 1);
    auto sp2 = rest.find(' ');
    status = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
    if (sp2 != std::string_view::npos) reason = lossy_utf8(trim_ows(rest.substr(sp2 + 1)));
  }

  void header_field(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    auto name = ascii_lower(trim_ows(line.substr(0, colon)));
    auto value = trim_ows(line.substr(colon + 1));
    fields.emplace_back(name, value);
    if (name == "location") {
      location = std::string(value);
    } else if (name == "transfer-encoding") {
      chunked = true;
    } else if (name == "content-length") {
      char* end = nullptr;
      std::string digits(value);
      unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
      bool valid = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
      if (valid && (!content_length || *content_length == n)) content_length = n;
    }
  }

  ResponseHead response_head() const {
    return {status, reason, url, chunked ? std::nullopt : content_length, fields, request_url};
  }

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
    if (status >= 100 && status < 200) return true;  // an interim head; the real one follows
    head_complete = true;
    redirect = is_redirect_status(status) && !location.empty();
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
  if (ex->head_complete && !(ex->status >= 100 && ex->status < 200)) return n;  // trailer fields
  if (line.starts_with("HTTP/")) {
    ex->head_complete = false;
    ex->start_head(trim_ows(line));
    return n;
  }
  if (line == "\r\n" || line == "\n") return ex->head_end() ? n : 0;
  ex->header_field(line);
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

// Called by libcurl while the transfer runs, about once a second when nothing arrives. A speed
// limit (CURLOPT_LOW_SPEED_*) would fire on a trickle too, so the rule is checked here as it is
// stated: the time since the last byte, counted from the moment the connection was up (before
// that, the connection limit applies).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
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

// The client's own description of a failed transfer.
std::string curl_cause(CURLcode code, const Exchange& ex, const ClientTimeouts& timeouts) {
  if (ex.stalled)
    return "connection stalled: no data received for " + std::to_string(timeouts.stall.count()) +
           " seconds";
  std::string text = ex.error_buffer[0] ? ex.error_buffer : curl_easy_strerror(code);
  return lossy_utf8(text);
}

}  // namespace

std::string masked_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto authority_begin = scheme_end + 3;
  auto authority_end = url.find_first_of("/?#\\", authority_begin);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  auto authority = url.substr(authority_begin, authority_end - authority_begin);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(url);
  return std::string(url.substr(0, authority_begin + colon + 1)) + "***" +
         std::string(url.substr(authority_begin + at));
}

std::string reason_phrase(long status, std::string_view server_phrase) {
  if (!server_phrase.empty()) return std::string(server_phrase);
  static constexpr std::pair<long, std::string_view> STANDARD[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : STANDARD)
    if (code == status) return std::string(phrase);
  return "<unknown status code>";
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

Result<HttpClient> http_client(const Settings& settings, const ClientTimeouts& timeouts) {
  static const CurlGlobal global;
  if (global.code != CURLE_OK)
    return fail(InstallerError::from_chain(
        {"HTTP client could not be set up", curl_easy_strerror(global.code)}));
  CHandle<CURL, curl_easy_cleanup> easy(curl_easy_init());
  if (!easy) return fail("HTTP client could not be set up");
  CURL* e = easy.get();

  HttpClient::Headers headers(curl_slist_append(nullptr, ACCEPT_HEADER));
  if (!headers) return fail("HTTP client could not be set up");

  curl_blob roots{const_cast<char*>(settings.root_certificates.data()),
                  settings.root_certificates.size(), CURL_BLOB_COPY};
  std::string user_agent(USER_AGENT);
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed by us, one hop at a time (see run)
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count() * 1000));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Only the compiled-in roots: clear libcurl's built-in store locations.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  if (!settings.root_certificates.empty()) {
    set(CURLOPT_CAINFO_BLOB, &roots);
    set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
  }
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_WRITEFUNCTION, &on_body_piece);
  if (code != CURLE_OK)
    return fail(
        InstallerError::from_chain({"HTTP client could not be set up", curl_easy_strerror(code)}));
  return HttpClient(std::move(easy), std::move(headers), timeouts);
}

std::optional<std::string_view> ResponseHead::field(std::string_view name) const {
  for (const auto& [n, value] : fields)
    if (n == name) return value;
  return std::nullopt;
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
  if (auto scheme = url_scheme(url.get()); scheme != "http" && scheme != "https")
    return tl::unexpected(failure(FailureStage::request,
                                  "builder error for url (" + masked_url(url_text(url.get())) + ")",
                                  "URL scheme is not allowed"));

  // This call's header list: the client's own, then the caller's; the client's is put back after.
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
  struct RestoreHeaders {
    CURL* easy;
    curl_slist* own;
    ~RestoreHeaders() { curl_easy_setopt(easy, CURLOPT_HTTPHEADER, own); }
  } restore{e, headers_.get()};
  if (call_headers) {
    if (CURLcode rc = curl_easy_setopt(e, CURLOPT_HTTPHEADER, call_headers.get()); rc != CURLE_OK)
      return tl::unexpected(
          failure(FailureStage::request, "builder error", curl_easy_strerror(rc)));
  }

  for (int redirects = 0;; ++redirects) {
    Exchange ex;
    ex.on_head = &on_head;
    ex.on_data = &on_data;
    ex.request_url = url_text(url.get());
    ex.url = masked_url(ex.request_url);
    const std::string scheme = url_scheme(url.get());
    std::string proxy = proxy_for_scheme(scheme);
    std::string no_proxy = first_env({"no_proxy", "NO_PROXY"}).value_or("");
    if (proxy.empty()) proxy = system_proxy(scheme, url_host(url.get()));  // exceptions applied
    curl_easy_setopt(e, CURLOPT_CURLU, url.get());
    // An empty proxy means none: libcurl must not consult the environment on its own.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ex.error_buffer);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);
    ex.easy = e;
    ex.stall = timeouts_.stall;
    ex.started = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(e);
    std::string cause = code == CURLE_OK ? std::string() : curl_cause(code, ex, timeouts_);
    // The buffer and the handlers belong to this hop only.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CURLU, static_cast<CURLU*>(nullptr));

    if (ex.handler_error)
      return tl::unexpected(HttpFailure{FailureStage::handler, std::move(*ex.handler_error)});
    if (code != CURLE_OK) {
      if (ex.head_delivered) {
        bool framing = cause.find("chunk") != std::string::npos;
        return tl::unexpected(
            failure(FailureStage::body,
                    framing ? "error decoding response body" : std::string(body_message), cause));
      }
      return tl::unexpected(
          failure(FailureStage::request, "error sending request for url (" + ex.url + ")", cause));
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
    Url next(curl_url_dup(url.get()));
    if (!next) return redirect_error("out of memory");
    if (auto refused = set_url(next.get(), ex.location))
      return redirect_error("invalid location: " + *refused);
    if (auto scheme = url_scheme(next.get()); scheme != "http" && scheme != "https")
      return redirect_error("URL scheme is not allowed");
    url = std::move(next);
  }
}

}  // namespace kelp::release
