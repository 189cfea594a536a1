#pragma once
// The error value of every native operation: an ordered chain of messages,
// outermost context first, innermost cause last.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kelp {

class [[nodiscard]] InstallerError {
 public:
  explicit InstallerError(std::string message) { levels_.push_back(std::move(message)); }

  // An operating-system error: "<strerror> (os error N)".
  static InstallerError from_os(int errnum);
  // A foreign error with its own causes, outermost first.
  static InstallerError from_chain(std::vector<std::string> levels);

  // Puts a new outermost level in front; the inner chain stays whole.
  InstallerError context(std::string message) &&;
  InstallerError context(std::string message) const&;

  const std::string& outermost_message() const { return levels_.front(); }
  // All levels joined by ": ".
  std::string full_message() const;
  const std::vector<std::string>& levels() const { return levels_; }

 private:
  InstallerError() = default;
  std::vector<std::string> levels_;
};

template <class T>
using Result = tl::expected<T, InstallerError>;

// Shorthand for returning a failure from a function returning Result<T>.
inline tl::unexpected<InstallerError> fail(InstallerError e) {
  return tl::unexpected(std::move(e));
}
inline tl::unexpected<InstallerError> fail(std::string message) {
  return tl::unexpected(InstallerError(std::move(message)));
}
inline tl::unexpected<InstallerError> fail_os(int errnum) {
  return tl::unexpected(InstallerError::from_os(errnum));
}

// The failure of `result`, handed on unchanged from a function returning another Result (or
// another expected with the same error type): `if (!manifest) return pass_on(std::move(manifest));`
template <class T, class E>
tl::unexpected<E> pass_on(tl::expected<T, E>&& result) {
  return tl::unexpected(std::move(result).error());
}
template <class T, class E>
tl::unexpected<E> pass_on(const tl::expected<T, E>& result) {
  return tl::unexpected(result.error());
}

// "{} (os error {})" for an error number.
std::string os_error_text(int errnum);

// For the few failures the program cannot go on from: `message` on stderr, then abort.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kelp
