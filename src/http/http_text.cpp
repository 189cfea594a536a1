/*
 * Trims HTTP optional white space by narrowing a view, so the result still points into the
 * caller's text.
 */
#include "http/http_text.hpp"

namespace kelp::http {

namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace kelp::http
