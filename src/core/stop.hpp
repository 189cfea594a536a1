#pragma once
// Asking work on another thread to stop: a source that asks, tokens that see it, and a wait that
// a stop cuts short. Ours because the standard library's stop-token family is not offered by the
// C++ library of the macOS toolchains we build with.

#include <chrono>
#include <memory>

namespace kelp {

namespace detail {
struct StopState;
}

// What a waiting or working thread holds. A default token is never stopped.
class StopToken {
 public:
  StopToken() = default;

  bool stop_requested() const;

  // Waits for `delay` or until a stop is asked for; true when the whole delay passed unstopped.
  bool sleep_for(std::chrono::milliseconds delay) const;

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

// What the stopping side holds. Copies share one state.
class StopSource {
 public:
  StopSource();

  // Marks the stop and wakes every sleep_for. True for the call that made the stop, false when it
  // was already made.
  bool request_stop();
  bool stop_requested() const;
  StopToken token() const { return StopToken(state_); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

}  // namespace kelp
