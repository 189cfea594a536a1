#pragma once
// UTF-8 text: the check, the lossy conversion for text shown to the page (bytes that are not
// UTF-8 become U+FFFD), and trimming of Unicode white space.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kelp {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF, no sequence cut short).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, or, for the first sequence that is not UTF-8,
// "invalid utf-8 sequence of {n} bytes from index {i}" (n: the bytes of it that cannot begin
// or continue a character) or "incomplete utf-8 byte sequence from index {i}" (the bytes end
// inside it).
Result<std::string> utf8_text(std::vector<std::uint8_t> bytes);

// Each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string path_text(const std::filesystem::path& path);

// `text` without the characters of the Unicode White_Space property at either end.
std::string_view trim_unicode_space(std::string_view text);

// A tool's last word: the last line of `text` that holds more than white space, trimmed, as
// lossy UTF-8; "" when there is none.
std::string last_nonblank_line(std::string_view text);

// Protocol tokens (HTTP field names, URL schemes, policy directives, host names) compare without
// regard to case in ASCII only; the C library's tolower follows the locale, which the toolkit sets.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);
// Likewise the classes: letters A-Z and a-z; white space " \t\n\v\f\r".
bool ascii_is_alpha(char c);
std::string_view trim_ascii_space(std::string_view text);

}  // namespace kelp
