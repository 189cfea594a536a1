/*
 * Decides from the system's settings whether a request goes through a proxy, and builds the proxy
 * URL for libcurl. system_proxy_for picks the server by scheme, then asks bypassed whether the
 * host is exempt; an exception with a slash is tested as an IPv4 network, others as a glob
 * pattern. An empty string means a direct connection.
 */
#include "http/system_proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/text.hpp"

namespace kelp::http {
namespace {

// '*' stands for any run of characters, nothing else is special.
bool glob_matches(std::string_view pattern, std::string_view text) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  const std::string_view head = pattern.substr(0, star);
  if (!text.starts_with(head)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // The star may swallow nothing or everything, hence `<=`: a trailing star leaves an empty rest,
  // which matches only at text.size(). For "*.local" and "printer.local", the rest ".local"
  // matches at 7.
  for (std::size_t at = head.size(); at <= text.size(); ++at)
    if (glob_matches(rest, text.substr(at))) return true;
  return false;
}

std::optional<std::uint32_t> ipv4(std::string_view text) {
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  // Host byte order puts the first octet in the top bits, where in_network's mask expects it.
  return ntohl(address.s_addr);
}

// "a.b.c.d/n", also with trailing octets left out ("169.254/16"), as the settings allow.
bool in_network(std::string_view pattern, std::string_view host) {
  const std::size_t slash = pattern.find('/');
  if (slash == std::string_view::npos) return false;
  const auto address = ipv4(host);
  if (!address) return false;
  std::string network(pattern.substr(0, slash));
  for (auto dots = std::count(network.begin(), network.end(), '.'); dots < 3; ++dots)
    network += ".0";
  const auto base = ipv4(network);
  const std::string bits_text(pattern.substr(slash + 1));
  char* end = nullptr;
  const long bits = std::strtol(bits_text.c_str(), &end, 10);
  if (!base || bits_text.empty() || *end != '\0' || bits < 0 || bits > 32) return false;
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its own case; /16 gives 0xFFFF0000.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (*address & mask) == (*base & mask);
}

bool bypassed(const SystemProxySettings& settings, const std::string& host) {
  const bool literal_v6 = host.starts_with('[');
  // An IPv6 literal such as "[::1]" has no dot either, but is not a simple host name.
  if (settings.exclude_simple_hostnames && !literal_v6 && host.find('.') == std::string::npos)
    return true;
  for (const std::string& entry : settings.exceptions) {
    std::string pattern = ascii_lower(trim_ascii_space(entry));
    if (pattern.empty()) continue;
    // ".example.com" becomes "*.example.com", which covers subdomains but not "example.com"
    // itself.
    if (pattern.starts_with('.')) pattern.insert(0, "*");
    if (pattern.find('/') != std::string::npos ? in_network(pattern, host)
                                               : glob_matches(pattern, host))
      return true;
  }
  return false;
}

}  // namespace

std::string system_proxy_for(const SystemProxySettings& settings, std::string_view scheme,
                             std::string_view host) {
  const std::optional<ProxyServer>& server = scheme == "https" ? settings.https : settings.http;
  if (!server || server->host.empty()) return {};
  if (bypassed(settings, ascii_lower(host))) return {};
  // libcurl would assume port 1080 for a proxy without one; the settings mean 80.
  const int port = server->port > 0 ? server->port : 80;
  const bool v6 = server->host.find(':') != std::string::npos && !server->host.starts_with('[');
  const std::string name = v6 ? "[" + server->host + "]" : server->host;
  return "http://" + name + ":" + std::to_string(port);
}

#if !defined(__APPLE__)
std::optional<SystemProxySettings> read_system_proxy_settings() { return std::nullopt; }
#endif

}  // namespace kelp::http
