#pragma once
// The system's proxy settings for HTTP and HTTPS, for a build whose users start it from the
// Finder and so have no proxy variables. The HTTP client asks for them only when none of the
// proxy variables is set; the variables always win.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::http {

struct ProxyServer {
  std::string host;
  int port = 0;  // 0 when the settings name none; the proxy's port is then 80
};

struct SystemProxySettings {
  std::optional<ProxyServer> http;   // for http:// requests, only when switched on
  std::optional<ProxyServer> https;  // for https:// requests, only when switched on
  // "Bypass proxy settings for these hosts and domains": host names, "*" patterns
  // ("*.local") and IPv4 networks, also in the short form "169.254/16".
  std::vector<std::string> exceptions;
  bool exclude_simple_hostnames = false;  // host names without a dot go direct
};

// macOS: CFNetwork's system proxy settings. Elsewhere: nullopt. Automatic proxy configuration
// (a PAC file or discovery) is not evaluated; a user who relies on it sets the variables.
std::optional<SystemProxySettings> read_system_proxy_settings();

// The proxy for one request to `host` ("example.com", "10.0.0.1", "[::1]") with `scheme`
// ("http" or "https"), as "http://host:port" for libcurl, or "" to go direct.
std::string system_proxy_for(const SystemProxySettings& settings, std::string_view scheme,
                             std::string_view host);

}  // namespace kelp::http
