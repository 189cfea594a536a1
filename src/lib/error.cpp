/*
 * Keeps an error as a list of messages, outermost first: context() puts a new one in front, and
 * full_message() joins them with colons.
 */
#include "lib/error.hpp"

#include <cstring>

namespace kelp {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

InstallerError InstallerError::from_os(int errnum) { return InstallerError(os_error_text(errnum)); }

InstallerError InstallerError::from_chain(std::vector<std::string> levels) {
  if (levels.empty()) return InstallerError(std::string());
  InstallerError e;
  e.levels_ = std::move(levels);
  return e;
}

InstallerError InstallerError::context(std::string message) && {
  levels_.insert(levels_.begin(), std::move(message));
  return std::move(*this);
}

InstallerError InstallerError::context(std::string message) const& {
  InstallerError copy = *this;
  return std::move(copy).context(std::move(message));
}

std::string InstallerError::full_message() const {
  std::string out;
  for (const auto& level : levels_) {
    // Tests the text so far, not the position, so empty leading levels add no separator: {"", "a"}
    // gives "a", but {"a", ""} gives "a: ".
    if (!out.empty()) out += ": ";
    out += level;
  }
  return out;
}

}  // namespace kelp
