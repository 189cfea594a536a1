/*
 * One mutex orders request() against commit(): whichever gets it first wins, and the other returns
 * false.
 */
#include "core/cancel.hpp"

namespace kelp {

bool CancelToken::request() {
  std::lock_guard lock(mutex_);
  if (committed_) {
    late_ = true;
    return false;
  }
  source_.request_stop();
  return true;
}

bool CancelToken::commit() {
  std::lock_guard lock(mutex_);
  // Leaves committed_ false, so repeated requests still return true.
  if (source_.stop_requested()) return false;
  committed_ = true;
  return true;
}

bool CancelToken::late_requested() const {
  std::lock_guard lock(mutex_);
  return late_;
}

}  // namespace kelp
