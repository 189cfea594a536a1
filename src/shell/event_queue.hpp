#pragma once
// Event emission from any thread: events become scripts in one ordered queue that the main
// thread drains. The sender only takes a short lock; it never waits for the page.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace kelp::shell {

class EventQueue final : public EventEmitter {
 public:
  // `wake` asks the main thread to call drain() soon; it is called from the sending thread,
  // once per batch (when the queue goes from empty to non-empty), and must not block.
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void emit(std::string_view event, std::string payload_json) override;

  // Every queued event, in the order sent, as one script (empty when nothing is queued).
  // One evaluation per batch keeps a fast stream of progress events from flooding the page.
  std::string drain();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::string> scripts_;
};

}  // namespace kelp::shell
