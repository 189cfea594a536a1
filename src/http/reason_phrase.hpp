#pragma once
// The phrase that names an HTTP status code in messages.

#include <string>
#include <string_view>

namespace kelp::http {

// The server's own phrase when it sent one, else the standard phrase of the code,
// else "<unknown status code>".
std::string reason_phrase(long status, std::string_view server_phrase);

}  // namespace kelp::http
