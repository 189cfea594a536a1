#pragma once
// Following the copy tool from outside, since it tells no count of its own: how many of the
// unpacked bundle's file bytes the staged copy holds, read a few times a second on a thread of
// its own while the tool runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "install/bundle_tree.hpp"

namespace kelp::install {

// Told bytes staged so far and the bytes of the bundle's files.
using CopyProgress = std::function<void(std::uint64_t staged, std::uint64_t total)>;

// The bytes of `bundle`'s files.
std::uint64_t file_bytes(const TreeRecord& bundle);

// The bytes of `bundle`'s files found at the same paths under `staging`, each counted up to its
// unpacked size (a file being written counts what it holds). One lstat per file, nothing read.
std::uint64_t staged_bytes(const TreeRecord& bundle, const std::filesystem::path& staging);

// While it lives, tells `progress` (when set) the staged bytes every `interval`, from a thread of
// its own, whenever they have grown. Stops and joins its thread when destroyed; tells nothing
// after that.
class CopyWatch {
 public:
  CopyWatch(const TreeRecord& bundle, std::filesystem::path staging, CopyProgress progress,
            std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  ~CopyWatch();
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;

 private:
  void run();

  const TreeRecord& bundle_;
  const std::filesystem::path staging_;
  const CopyProgress progress_;
  const std::chrono::milliseconds interval_;
  const std::uint64_t total_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kelp::install
