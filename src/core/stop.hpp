#pragma once
// Asking work on another thread to stop: a source that asks, tokens that see it, callbacks run
// when it is asked, and a wait that a stop cuts short. Ours because the standard library's
// stop-token family is not offered by the C++ library of the macOS toolchains we build with.

#include <chrono>
#include <cstdint>
#include <functional>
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
  // False for a default token: nothing can ever stop it.
  bool stop_possible() const { return state_ != nullptr; }

  // Waits for `delay` or until a stop is asked for; true when the whole delay passed unstopped.
  bool sleep_for(std::chrono::milliseconds delay) const;

 private:
  friend class StopSource;
  friend class StopCallback;
  explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::StopState> state_;
};

// What the stopping side holds. Copies share one state.
class StopSource {
 public:
  StopSource();

  // Marks the stop, wakes every sleep_for and runs the registered callbacks on this thread.
  // True for the call that made the stop, false when it was already made.
  bool request_stop();
  bool stop_requested() const;
  StopToken token() const { return StopToken(state_); }

 private:
  std::shared_ptr<detail::StopState> state_;
};

// Runs `fn` once when the token's stop is asked for (at once, here, when it already was), unless
// destroyed first. Destruction waits for a run of `fn` under way on another thread.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> fn);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  std::shared_ptr<detail::StopState> state_;
  std::uint64_t id_ = 0;  // 0: not registered (no state, or run at construction)
};

}  // namespace kelp
