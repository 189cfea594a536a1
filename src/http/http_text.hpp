#pragma once
// HTTP's ASCII text rules, shared by the response-head reader and the callers that read field
// values: optional white space. (Case-insensitive tokens: ascii_iequal in core/text.hpp.)

#include <string>
#include <string_view>

namespace kelp::http {

// `s` without the optional white space (spaces and tabs) at either end.
std::string_view trim_ows(std::string_view s);

}  // namespace kelp::http
