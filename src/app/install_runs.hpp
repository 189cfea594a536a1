#pragma once
// The install runs under way in this process, so that cancel_install, a closed window and a
// signal can stop them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/cancel.hpp"

namespace kelp {

// How long the process, closing or signalled, lets a stopped run clean up before it ends: the copy
// tool's grace before SIGKILL plus room to remove what the run staged, within 3 s in all.
inline constexpr std::chrono::milliseconds END_OF_PROCESS_WAIT{2800};

class InstallRuns {
 public:
  // The token of a run that starts now; it counts as running until finished() is called with it.
  std::shared_ptr<CancelToken> start();
  // Call once the run's answer has gone out.
  void finished(const std::shared_ptr<CancelToken>& run);

  // Asks every run to stop; true when one will (none has begun its swap).
  bool cancel();
  // cancel(), then waits until every run has finished or `limit` has passed, whether or not
  // they could stop. True when none is left.
  bool cancel_and_wait(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::shared_ptr<CancelToken>> runs_;
};

}  // namespace kelp
