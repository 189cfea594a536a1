#pragma once
// Stopping one install run from another thread: the page's Cancel, a closed window, a signal.

#include <mutex>

#include "core/stop.hpp"

namespace kelp {

// Shared by the run and whoever may stop it. The run checks requested() at its step boundaries
// and hands stop_token() to its long waits; once it reaches the step it cannot undo it calls
// commit(), after which request() no longer takes.
class CancelToken {
 public:
  // True when the run will stop; false once it has committed (the request is then noted: see
  // late_requested()).
  bool request();
  // False when a stop was asked for first: the run must then stop instead.
  bool commit();
  bool requested() const { return source_.stop_requested(); }
  StopToken stop_token() const { return source_.token(); }
  // Whether a request came after commit(): too late to stop the run, not too late to keep it
  // from starting the app.
  bool late_requested() const;

 private:
  mutable std::mutex mutex_;
  StopSource source_;
  bool committed_ = false;
  bool late_ = false;
};

}  // namespace kelp
