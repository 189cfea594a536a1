#pragma once
// The install runs under way in this process, so that cancel_install, a closed window and a
// signal can stop them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/cancel.hpp"
#include "core/command.hpp"

namespace kelp {

// How long a process that is closing or signalled goes on removing what a stopped run made once
// the run has answered; what is left then carries the run's mark, which the next start's cleanup
// knows for a dead run's.
inline constexpr std::chrono::milliseconds END_OF_PROCESS_WAIT{30000};

// How long an install started while a cancelled run still removes what it made waits for it.
inline constexpr std::chrono::milliseconds STOPPED_RUN_WAIT{30000};

class InstallRuns {
 public:
  // The token of a run that starts now, answering through `answer`; it counts as running until
  // finished() is called with it.
  std::shared_ptr<CancelToken> start(std::shared_ptr<Responder> answer = nullptr);
  // Call once the run's answer has gone out.
  void finished(const std::shared_ptr<CancelToken>& run);

  // Asks every run to stop; true when one will (none has begun its swap). Each that will stop
  // answers "installation cancelled" at once, as at the end of the process, and goes on removing
  // what it made in the background; its own answer, which can only be that, is dropped by its
  // responder.
  bool cancel();
  // For `run`, which starts now: waits until every other run asked to stop has finished removing
  // what it made, or `limit` has passed, or `run` itself is asked to stop. A run that started
  // meanwhile would otherwise meet the stopped one's lock on the install folder (and its
  // temporary folder, whose name is the process's). True when no stopped run is left.
  bool wait_for_stopped(const std::shared_ptr<CancelToken>& run, std::chrono::milliseconds limit);
  // For the end of the process: asks every run to stop, and each that will stop answers
  // "installation cancelled" at once (its own answer, which can only be that, comes too late
  // and is dropped by its responder); then waits until every run has finished removing what it
  // made or `limit` has passed. A run past its swap answers itself within the limit. True when
  // none is left.
  bool stop_for_exit(std::chrono::milliseconds limit);

 private:
  struct Run {
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<Responder> answer;
  };
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Run> runs_;

  // Asks every run to stop: the answers of those that will; `stopping` when one will.
  std::vector<std::shared_ptr<Responder>> stop_all(bool& stopping);
};

}  // namespace kelp
