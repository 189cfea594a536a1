#include "http/url.hpp"

#include <algorithm>
#include <cstdio>

#include "core/text.hpp"
#include "http/http_text.hpp"

namespace kelp::http {

namespace {

using CurlText = CHandle<char, curl_free>;

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  CurlText owned(text);
  return std::string(owned.get());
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
      ascii_is_alpha(text[0]))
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

}  // namespace

std::optional<std::string> set_url(CURLU* url, std::string_view text) {
  if (auto control = control_character(text)) return control;
  std::string given = encode_url_text(url_input(text));
  // Spaces left in the user-info are allowed as the standard allows them; in a host they fail.
  CURLUcode rc =
      curl_url_set(url, CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  return std::nullopt;
}

std::string url_text(CURLU* url) { return url_part(url, CURLUPART_URL); }

std::string url_host(CURLU* url) { return url_part(url, CURLUPART_HOST); }

std::string url_scheme(CURLU* url) { return ascii_lower(url_part(url, CURLUPART_SCHEME)); }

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

}  // namespace kelp::http
