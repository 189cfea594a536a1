#pragma once
// Request URLs: reading URL text as the URL standard reads it (clean-up, control characters,
// percent-encoding) into libcurl's URL handle, the parts the client needs, and the masked form
// every message uses.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/c_handle.hpp"

namespace kelp::http {

using Url = CHandle<CURLU, curl_url_cleanup>;

// Reads `text` into `url`, relative to what `url` holds (for a redirect's location): C0 controls
// and spaces around it and tabs and line breaks in it are dropped, the path, query and fragment
// percent-encoded as the URL standard does. The cause of a refusal, or none: "URL holds control
// character U+XXXX at byte N" for a control character left in it, else libcurl's text.
std::optional<std::string> set_url(CURLU* url, std::string_view text);

// Parts of a URL that parsed; "" when libcurl cannot give one.
std::string url_text(CURLU* url);    // the whole URL, user-info included
std::string url_host(CURLU* url);    // "example.com", "10.0.0.1", "[::1]"
std::string url_scheme(CURLU* url);  // in lower case

// The URL as given, with the password of its user-info replaced by "***".
std::string masked_url(std::string_view url);

}  // namespace kelp::http
