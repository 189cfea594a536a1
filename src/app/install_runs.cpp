/*
 * Keeps the list of install runs, each a cancel token with its responder, under one mutex. A run
 * stays listed from start to finished, so one asked to stop still counts while it winds down.
 * Stopping collects responders under the lock and rejects them after its release; the waits sleep
 * until a run ends, a stop is requested or time runs out.
 */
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

std::vector<std::shared_ptr<Responder>> InstallRuns::stop_all(bool& stopping) {
  std::vector<std::shared_ptr<Responder>> stopped;
  stopping = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& run : runs_) {
      // A run whose request() returns false is neither answered nor counted; if all do, cancel()
      // returns false.
      if (!run.token->request()) continue;
      stopping = true;
      if (run.answer) stopped.push_back(run.answer);
    }
  }
  // A run that waits for the stopped ones may have been stopped itself: it looks again.
  finished_.notify_all();
  return stopped;
}

namespace {

// Outside the lock: a responder may hand its reply to another thread and wait for nothing.
void answer_cancelled(const std::vector<std::shared_ptr<Responder>>& stopped) {
  for (const auto& answer : stopped)
    answer->reject(json_string(InstallerError::cancelled().full_message()));
}

}  // namespace

bool InstallRuns::cancel() {
  bool stopping = false;
  answer_cancelled(stop_all(stopping));
  return stopping;
}

bool InstallRuns::wait_for_stopped(const std::shared_ptr<CancelToken>& run,
                                   std::chrono::milliseconds limit) {
  const auto none_stopped = [&] {
    return std::none_of(runs_.begin(), runs_.end(),
                        [&](const Run& r) { return r.token != run && r.token->requested(); });
  };
  std::unique_lock lock(mutex_);
  finished_.wait_for(lock, limit, [&] { return run->requested() || none_stopped(); });
  // Checked again, still under the lock, because the wait also ends on the time limit or this
  // run's own cancel.
  return none_stopped();
}

bool InstallRuns::stop_for_exit(std::chrono::milliseconds limit) {
  bool stopping = false;
  answer_cancelled(stop_all(stopping));
  std::unique_lock lock(mutex_);
  // Waits for every listed run, including those whose request() returned false, so each start
  // needs its finished.
  return finished_.wait_for(lock, limit, [this] { return runs_.empty(); });
}

}  // namespace kelp
