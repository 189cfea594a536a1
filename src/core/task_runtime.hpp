#pragma once
// The multi-threaded task runtime shared by the window and kelp-invoke: a fixed set
// of worker threads for command tasks and threads made on demand for blocking jobs.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/command.hpp"

namespace kelp {

class ThreadPoolRunner final : public TaskRunner {
 public:
  explicit ThreadPoolRunner(unsigned workers = 4);
  // Joins every thread; call only when no task is still running (or exit the process instead).
  ~ThreadPoolRunner() override;
  ThreadPoolRunner(const ThreadPoolRunner&) = delete;
  ThreadPoolRunner& operator=(const ThreadPoolRunner&) = delete;

  void spawn(std::function<void()> task) override;
  // On a thread of its own; on a worker when no thread can be made. Never throws.
  void spawn_blocking(std::function<void()> job) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_;
};

}  // namespace kelp
