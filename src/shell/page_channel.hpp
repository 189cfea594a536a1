#pragma once
// The order in which the page hears from native code, the same for every backend: events are
// delivered in batches (EVENT_BATCH), a reply reaches the page only after every event sent
// before it, and a request that is never settled is still answered. The backend supplies the
// main thread and the view through PageTarget; everything else is here.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/event_queue.hpp"

namespace kelp::shell {

// How long progress events may wait to be delivered together with the ones after them.
inline constexpr std::chrono::milliseconds EVENT_BATCH{8};

// The reply to a request that was never settled: "the request ended without an answer".
std::string unanswered_reply();

class PageTarget {
 public:
  virtual ~PageTarget() = default;
  // Runs `task` on the main thread after the tasks handed over before it. Any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed. Any thread.
  virtual void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Whether the view still exists; tasks queued before it went may still run. Main thread.
  virtual bool page_alive() const = 0;
  // Evaluates `script` in the page. Main thread, only while page_alive().
  virtual void evaluate(const std::string& script) = 0;
};

class PageChannel {
 public:
  // `target` must outlive the channel and every task it queued.
  explicit PageChannel(PageTarget& target);

  // Where commands send events; the bridge holds a share.
  const std::shared_ptr<EventQueue>& events() const { return events_; }

  // Delivers every queued event now. Main thread.
  void flush();

  // The sink for one page request. `answer` receives the reply on the main thread, after the
  // events sent before it, and only while the page is alive; a sink dropped unsettled answers
  // unanswered_reply(). `answer` is called at most once.
  std::shared_ptr<ReplySink> reply_sink(std::function<void(const std::string& reply_json)> answer);

 private:
  PageTarget& target_;
  std::shared_ptr<EventQueue> events_;
};

}  // namespace kelp::shell
