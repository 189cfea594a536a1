/*
 * Decodes, repairs and trims UTF-8 text, and folds ASCII case without consulting the locale. The
 * UTF-8 functions share one decoder, which classifies the bytes at an index: the validity check
 * stops at the first bad sequence, utf8_text turns it into an error, and lossy_utf8 replaces it
 * and carries on. Their loops advance by the length the decoder returns, which is at least one, so
 * they end. The trimming functions return views into the caller's bytes, which must outlive the
 * result.
 */
#include "core/text.hpp"

#include <algorithm>

namespace kelp {

namespace {

// One sequence read from the start of some bytes.
struct Sequence {
  enum class Kind { valid, invalid, truncated };
  Kind kind;
  // valid: the whole sequence; invalid: its maximal prefix that could begin a character (at
  // least one byte); truncated: the bytes left.
  std::size_t length;
};

// Needs i < s.size(), since the first byte is read unchecked. The byte that breaks a sequence is
// not counted in it: E2 82 41 gives invalid with length 2, so the caller's next read starts at 41.
Sequence read_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {Sequence::Kind::valid, 1};
  std::size_t need;
  // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code points
  // past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms; they fall through to
  // invalid with the stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {Sequence::Kind::invalid, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Tested before the byte is read. All k bytes so far fitted, so k is exactly what remains of
    // the input.
    if (i + k >= s.size()) return {Sequence::Kind::truncated, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {Sequence::Kind::invalid, k};
    // The narrowed range holds for the second byte only; later ones may be anything from 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {Sequence::Kind::valid, need + 1};
}

// Unicode White_Space characters, as UTF-8. No entry is a suffix of another, so trimming by
// bytes never cuts a character.
constexpr std::string_view WHITE_SPACE[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

char ascii_lower_char(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = read_sequence(bytes, i);
    if (seq.kind != Sequence::Kind::valid) return false;
    i += seq.length;
  }
  return true;
}

Result<std::string> utf8_text(std::vector<std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = read_sequence(text, i);
    if (seq.kind == Sequence::Kind::invalid) {
      return fail("invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " +
                  std::to_string(i));
    }
    if (seq.kind == Sequence::Kind::truncated)
      return fail("incomplete utf-8 byte sequence from index " + std::to_string(i));
    i += seq.length;
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = read_sequence(bytes, i);
    if (seq.kind == Sequence::Kind::valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // A truncated tail spans all the remaining bytes, so it yields a single U+FFFD and ends the
    // loop.
    i += seq.length;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view trim_unicode_space(std::string_view text) {
  // Removes at most one white-space character from the chosen end and tells whether it did, so the
  // loops below repeat it until nothing matches. Text that is all white space ends up empty.
  auto strip = [&](bool front) {
    for (auto space : WHITE_SPACE) {
      if (front ? text.starts_with(space) : text.ends_with(space)) {
        front ? text.remove_prefix(space.size()) : text.remove_suffix(space.size());
        return true;
      }
    }
    return false;
  };
  while (strip(true)) {
  }
  while (strip(false)) {
  }
  return text;
}

// Trimming also drops the \r of a CRLF ending: "done\r\n \n" gives "done".
std::string last_nonblank_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim_unicode_space(text.substr(0, end));
    if (!line.empty()) last = line;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lossy_utf8(last);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Both ends are passed, so texts of different length compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

bool ascii_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && ascii_is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kelp
