#pragma once
// HTTP's ASCII text rules, shared by the response-head reader and the callers that read field
// values: optional white space and case-insensitive tokens. Bytes above 0x7F are left alone.

#include <string>
#include <string_view>

namespace kelp::release {

// `s` without the optional white space (spaces and tabs) at either end.
std::string_view trim_ows(std::string_view s);

// `s` with A-Z in lower case.
std::string ascii_lower(std::string_view s);

// Whether `a` and `b` are equal when A-Z and a-z count as the same.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace kelp::release
