#include "app/install_runs.hpp"

#include <algorithm>

namespace kelp {

std::shared_ptr<CancelToken> InstallRuns::start() {
  auto run = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  runs_.push_back(run);
  return run;
}

void InstallRuns::finished(const std::shared_ptr<CancelToken>& run) {
  {
    std::lock_guard lock(mutex_);
    std::erase(runs_, run);
  }
  finished_.notify_all();
}

bool InstallRuns::cancel() {
  std::lock_guard lock(mutex_);
  bool stopping = false;
  for (const auto& run : runs_) stopping = run->request() || stopping;
  return stopping;
}

bool InstallRuns::cancel_and_wait(std::chrono::milliseconds limit) {
  (void)cancel();
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, limit, [this] { return runs_.empty(); });
}

}  // namespace kelp
