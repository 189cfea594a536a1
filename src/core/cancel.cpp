#include "core/cancel.hpp"

#include <condition_variable>

namespace kelp {

bool CancelToken::request() {
  std::lock_guard lock(mutex_);
  if (committed_) return false;
  source_.request_stop();
  return true;
}

bool CancelToken::commit() {
  std::lock_guard lock(mutex_);
  if (source_.stop_requested()) return false;
  committed_ = true;
  return true;
}

bool sleep_unless_stopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace kelp
