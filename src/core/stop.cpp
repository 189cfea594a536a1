/*
 * Passes a one-way stop flag from sources to tokens through a shared state, whose mutex guards the
 * flag and whose condition variable cuts sleeps short.
 */
#include "core/stop.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelp::detail {

struct StopState {
  std::mutex mutex;
  std::condition_variable changed;  // the stop was made
  bool stopped = false;
};

}  // namespace kelp::detail

namespace kelp {

bool StopToken::stop_requested() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

bool StopToken::sleep_for(std::chrono::milliseconds delay) const {
  if (!state_) {
    std::this_thread::sleep_for(delay);
    return true;
  }
  std::unique_lock lock(state_->mutex);
  // The predicate is tested before blocking too, so a stop made earlier returns false at once.
  return !state_->changed.wait_for(lock, delay, [this] { return state_->stopped; });
}

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

bool StopSource::request_stop() {
  std::lock_guard lock(state_->mutex);
  // Test and set share one lock, so of several racing calls just one returns true.
  if (state_->stopped) return false;
  state_->stopped = true;
  state_->changed.notify_all();
  return true;
}

bool StopSource::stop_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

}  // namespace kelp
