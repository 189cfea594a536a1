/*
 * Builds the message chain a failure carries and joins it into text. The factories here return at
 * least one level, which outermost_message() needs because it reads the front unchecked.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelp {
namespace {

// strerror_r has two forms: GNU's returns the text (maybe a static string instead of buf), the
// POSIX one (macOS) fills buf and returns 0 or an error number. Overloads pick whichever is here.
[[maybe_unused]] const char* error_text(const char* gnu_text, const char*) { return gnu_text; }
[[maybe_unused]] const char* error_text(int posix_rc, const char* buf) {
  return posix_rc == 0 ? buf : "Unknown error";
}

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  // The text may point into buf, so it is copied into a string before buf goes out of scope.
  const char* text = error_text(strerror_r(errnum, buf, sizeof buf), buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

void fatal(std::string_view message) {
  // The precision bounds the read, since a string_view need not end in a null byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

InstallerError InstallerError::cancelled() {
  return InstallerError("installation cancelled", ErrorKind::cancelled);
}

InstallerError InstallerError::from_os(int errnum) {
  const bool full = errnum == ENOSPC || errnum == EDQUOT;
  return InstallerError(os_error_text(errnum), full ? ErrorKind::no_space : ErrorKind::other);
}

InstallerError InstallerError::from_chain(std::vector<std::string> levels, ErrorKind kind) {
  // An empty chain becomes one empty level, keeping front() valid.
  if (levels.empty()) return InstallerError(std::string(), kind);
  InstallerError e;
  e.levels_ = std::move(levels);
  e.kind_ = kind;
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
    // The test is on the text so far, not the position: levels "", "x" give "x", while "x", ""
    // give "x: ".
    if (!out.empty()) out += ": ";
    out += level;
  }
  return out;
}

}  // namespace kelp
