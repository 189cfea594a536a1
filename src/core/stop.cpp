#include "core/stop.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace kelp::detail {

struct StopState {
  struct Entry {
    std::uint64_t id;
    std::function<void()> fn;
  };

  std::mutex mutex;
  std::condition_variable changed;  // the stop was made, or a callback finished its run
  bool stopped = false;
  std::list<Entry> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t running = 0;  // the callback being run by request_stop, 0 for none
  std::thread::id stopping_thread;
};

}  // namespace kelp::detail

namespace kelp {

bool StopToken::stop_requested() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

bool StopToken::sleep_for(std::chrono::milliseconds delay) const {
  if (!state_) {
    std::this_thread::sleep_for(delay);
    return true;
  }
  std::unique_lock lock(state_->mutex);
  return !state_->changed.wait_for(lock, delay, [this] { return state_->stopped; });
}

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

bool StopSource::request_stop() {
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) return false;
  state_->stopped = true;
  state_->stopping_thread = std::this_thread::get_id();
  state_->changed.notify_all();
  // One at a time, unlocked while it runs, so a callback may deregister others or itself.
  while (!state_->callbacks.empty()) {
    auto entry = std::move(state_->callbacks.front());
    state_->callbacks.pop_front();
    state_->running = entry.id;
    lock.unlock();
    entry.fn();
    lock.lock();
    state_->running = 0;
    state_->changed.notify_all();
  }
  return true;
}

bool StopSource::stop_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> fn)
    : state_(token.state_) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopped) {
      id_ = state_->next_id++;
      state_->callbacks.push_back({id_, std::move(fn)});
      return;
    }
  }
  fn();
}

StopCallback::~StopCallback() {
  if (id_ == 0) return;
  std::unique_lock lock(state_->mutex);
  for (auto it = state_->callbacks.begin(); it != state_->callbacks.end(); ++it) {
    if (it->id == id_) {
      state_->callbacks.erase(it);
      return;
    }
  }
  // Taken by request_stop: wait for its run to end, unless that run is this very thread's
  // (a callback that destroys its own registration).
  if (state_->stopping_thread == std::this_thread::get_id()) return;
  state_->changed.wait(lock, [this] { return state_->running != id_; });
}

}  // namespace kelp
