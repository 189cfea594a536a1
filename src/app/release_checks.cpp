/*
 * Keeps a mutex-guarded list of running checks; finished() or cancel(), whichever comes first,
 * takes an entry out, so a finished() after a cancel finds nothing to erase.
 */
#include "app/release_checks.hpp"

#include <algorithm>

namespace kelp {

std::shared_ptr<StopSource> ReleaseChecks::start(std::shared_ptr<Responder> answer) {
  auto check = std::make_shared<StopSource>();
  std::lock_guard lock(mutex_);
  checks_.push_back({check, std::move(answer)});
  return check;
}

void ReleaseChecks::finished(const std::shared_ptr<StopSource>& check) {
  std::lock_guard lock(mutex_);
  std::erase_if(checks_, [&](const Check& c) { return c.stop == check; });
}

bool ReleaseChecks::cancel() {
  std::vector<Check> stopped;
  {
    std::lock_guard lock(mutex_);
    // Emptying the list under the lock means two concurrent cancels cannot both answer one check.
    stopped.swap(checks_);
  }
  // Outside the lock: a responder may hand its reply to another thread.
  for (const auto& check : stopped) {
    check.stop->request_stop();
    if (check.answer) check.answer->reject(json_string(CHECK_CANCELLED_MESSAGE));
  }
  return !stopped.empty();
}

}  // namespace kelp
