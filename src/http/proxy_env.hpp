#pragma once
// Which proxy a request goes through: the proxy variables, read afresh for every request, else
// the system's settings.

#include <string>
#include <string_view>

namespace kelp::http {

struct RequestProxy {
  std::string proxy;     // "http://host:port" and the like, or "" to go direct
  std::string no_proxy;  // no_proxy / NO_PROXY as set, for libcurl to match against the host
};

// For one request to `host` with `scheme` ("http" or "https"): https_proxy / HTTPS_PROXY or
// http_proxy / HTTP_PROXY by scheme, else all_proxy / ALL_PROXY (lower case first; a value that
// is empty or not UTF-8 counts as unset). With none of those six set, the system's proxy
// settings, their exceptions applied.
RequestProxy request_proxy(std::string_view scheme, std::string_view host);

}  // namespace kelp::http
