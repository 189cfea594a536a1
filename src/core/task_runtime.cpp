#include "core/task_runtime.hpp"

#include <memory>

namespace kelp {

ThreadPoolRunner::ThreadPoolRunner(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPoolRunner::~ThreadPoolRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
  std::vector<std::thread> blocking;
  {
    std::lock_guard lock(mutex_);
    blocking.swap(blocking_);
  }
  for (auto& t : blocking) t.join();
}

void ThreadPoolRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void ThreadPoolRunner::spawn_blocking(std::function<void()> job) {
  // Blocking jobs are rare and long (an install run); a thread each keeps workers free. Shared, so
  // that the job survives a thread that could not be made.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  try {
    std::lock_guard lock(mutex_);
    blocking_.emplace_back([shared] { (*shared)(); });
    return;
  } catch (...) {
    // No thread to be had: the job waits for a worker rather than being lost or thrown out.
  }
  spawn([shared] { (*shared)(); });
}

void ThreadPoolRunner::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kelp
