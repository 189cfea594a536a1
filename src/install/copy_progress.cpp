/*
 * Measures a running copy by comparing file sizes on disk with the record of the unpacked bundle.
 * The total is summed once at construction; the thread then alternates a timed wait with a walk of
 * the record. That record is held by reference, so it must outlive the watch and stay unchanged.
 */
#include "install/copy_progress.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace kelp::install {

std::uint64_t file_bytes(const TreeRecord& bundle) {
  std::uint64_t bytes = 0;
  for (const auto& [path, entry] : bundle)
    if (entry.kind == TreeEntry::Kind::file) bytes += entry.size;
  return bytes;
}

std::uint64_t staged_bytes(const TreeRecord& bundle, const std::filesystem::path& staging) {
  std::string path = staging.native() + "/";
  const std::size_t base = path.size();
  std::uint64_t bytes = 0;
  for (const auto& [relative, entry] : bundle) {
    if (entry.kind != TreeEntry::Kind::file) continue;
    path.resize(base);
    path += relative;
    struct stat st {};
    // A file not there yet adds nothing; of a recorded 100 bytes, 40 staged count 40 and 130 count
    // 100, so the sum cannot pass file_bytes().
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes += std::min(static_cast<std::uint64_t>(st.st_size), entry.size);
  }
  return bytes;
}

CopyWatch::CopyWatch(const TreeRecord& bundle, std::filesystem::path staging, CopyProgress progress,
                     std::chrono::milliseconds interval)
    : bundle_(bundle),
      staging_(std::move(staging)),
      progress_(std::move(progress)),
      interval_(interval),
      total_(file_bytes(bundle)) {
  if (!progress_) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the copy goes on untold.
  }
}

CopyWatch::~CopyWatch() {
  {
    // Set under the mutex, or run() could miss the wake-up between its check and its wait.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CopyWatch::run() {
  std::uint64_t told = 0;
  std::unique_lock lock(mutex_);
  while (!stopping_.wait_for(lock, interval_, [this] { return stop_; })) {
    // Unlocked so that the destructor can set stop_ meanwhile; its join still waits for this pass
    // and callback.
    lock.unlock();
    const std::uint64_t staged = staged_bytes(bundle_, staging_);
    if (staged > told) {
      told = staged;
      try {
        progress_(staged, total_);
      } catch (const std::exception&) {
        // Progress is only told: a listener that fails does not fail the copy.
      }
    }
    lock.lock();
  }
}

}  // namespace kelp::install
