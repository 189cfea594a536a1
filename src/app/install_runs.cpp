#include "app/install_runs.hpp"

#include <algorithm>
#include <string>

#include "core/error.hpp"

namespace kelp {

std::shared_ptr<CancelToken> InstallRuns::start(std::shared_ptr<Responder> answer) {
  auto run = std::make_shared<CancelToken>();
  std::lock_guard lock(mutex_);
  runs_.push_back({run, std::move(answer)});
  return run;
}

void InstallRuns::finished(const std::shared_ptr<CancelToken>& run) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [&](const Run& r) { return r.token == run; });
  }
  finished_.notify_all();
}

bool InstallRuns::cancel() {
  std::lock_guard lock(mutex_);
  bool stopping = false;
  for (const auto& run : runs_) stopping = run.token->request() || stopping;
  return stopping;
}

bool InstallRuns::stop_for_exit(std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<Responder>> stopped;
  {
    std::lock_guard lock(mutex_);
    for (const auto& run : runs_) {
      if (run.token->request() && run.answer) stopped.push_back(run.answer);
    }
  }
  // Outside the lock: a responder may hand its reply to another thread and wait for nothing.
  for (const auto& answer : stopped)
    answer->reject(json_string(InstallerError::cancelled().full_message()));
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, limit, [this] { return runs_.empty(); });
}

}  // namespace kelp
