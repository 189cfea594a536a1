#include "core/cancel.hpp"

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

}  // namespace kelp
