#include "http/proxy_env.hpp"

#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "core/text.hpp"
#include "http/system_proxy.hpp"

namespace kelp::http {

namespace {

// An environment value that is set, non-empty and valid UTF-8; others count as unset.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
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

}  // namespace

RequestProxy request_proxy(std::string_view scheme, std::string_view host) {
  RequestProxy chosen{proxy_for_scheme(scheme), first_env({"no_proxy", "NO_PROXY"}).value_or("")};
  if (chosen.proxy.empty()) chosen.proxy = system_proxy(scheme, host);  // exceptions applied
  return chosen;
}

}  // namespace kelp::http
