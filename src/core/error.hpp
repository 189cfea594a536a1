#pragma once
// The error value of every native operation: an ordered chain of messages,
// outermost context first, innermost cause last, and the kind of failure it is.

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kelp {

// What happened, for code that acts on a failure: told by the kind, never by the text. `other`:
// nothing the program tells apart.
enum class ErrorKind {
  other,
  cancelled,   // a stop that was asked for (Cancel, a closed window, a signal)
  busy,        // another installation holds the install folder
  no_space,    // a disk is too full for what is to be written
  not_an_app,  // what was downloaded is not an app the system can open
  network,     // the connection failed: no answer, a broken or stalled transfer
  no_answer,   // the server took the connection and then sent nothing in time
};

class [[nodiscard]] InstallerError {
 public:
  explicit InstallerError(std::string message, ErrorKind kind = ErrorKind::other) : kind_(kind) {
    levels_.push_back(std::move(message));
  }

  // "installation cancelled", of kind `cancelled`: what a stopped run fails with.
  static InstallerError cancelled();
  // An operating-system error: "<strerror> (os error N)"; of kind `no_space` for a full disk or
  // quota.
  static InstallerError from_os(int errnum);
  // A foreign error with its own causes, outermost first.
  static InstallerError from_chain(std::vector<std::string> levels,
                                   ErrorKind kind = ErrorKind::other);

  // Puts a new outermost level in front; the inner chain and the kind stay.
  InstallerError context(std::string message) &&;
  InstallerError context(std::string message) const&;

  ErrorKind kind() const { return kind_; }

  const std::string& outermost_message() const { return levels_.front(); }
  // All levels joined by ": ".
  std::string full_message() const;
  const std::vector<std::string>& levels() const { return levels_; }

 private:
  InstallerError() = default;
  std::vector<std::string> levels_;
  ErrorKind kind_ = ErrorKind::other;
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
