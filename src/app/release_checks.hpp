#pragma once
// The release checks under way in this process, so that the page's Cancel can end them at once.

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "core/stop.hpp"

namespace kelp {

// The text a cancelled release check is answered with.
inline constexpr std::string_view CHECK_CANCELLED_MESSAGE = "release check cancelled";

class ReleaseChecks {
 public:
  // The stop of a check that starts now, answering through `answer`; it counts as running until
  // finished() is called with it.
  std::shared_ptr<StopSource> start(std::shared_ptr<Responder> answer);
  // Call once the check's answer has gone out.
  void finished(const std::shared_ptr<StopSource>& check);

  // Stops every check under way, each answered "release check cancelled" at once (its own answer
  // comes later and is dropped by its responder). True when there was one.
  bool cancel();

 private:
  struct Check {
    std::shared_ptr<StopSource> stop;
    std::shared_ptr<Responder> answer;
  };
  std::mutex mutex_;
  std::vector<Check> checks_;
};

}  // namespace kelp
