/*
 * Turns events into page scripts on the sending thread and joins them, oldest first, into one
 * script per drain.
 */
#include "shell/event_queue.hpp"

#include "shell/page_scripts.hpp"

namespace kelp::shell {

void EventQueue::emit(std::string_view event, std::string payload_json) {
  std::string script = event_script(event, payload_json);
  if (script.empty()) return;
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = scripts_.empty();
    scripts_.push_back(std::move(script));
  }
  // Outside the lock, so a wake that drains at once cannot deadlock.
  if (was_empty) wake_();
}

std::string EventQueue::drain() {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(scripts_);
  }
  std::string script;
  for (auto& s : batch) script += s;
  return script;
}

}  // namespace kelp::shell
