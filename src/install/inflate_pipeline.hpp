#pragma once
// Inflating a gzip member a few blocks ahead of its reader, on a thread of its own once the
// stream proves longer than its first block.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "install/gzip_stream.hpp"

namespace kelp::install {

// Decompression overlaps with whatever the reader does with the blocks (writing files). The
// first block is inflated on the caller's thread: a stream that fits in it (a small archive, or
// most of what a fuzzer feeds) costs no thread and no further memory. Past it, a worker inflates
// into blocks allocated as it first needs them. Blocks come out in order; an error comes after
// every block inflated before it. Without a thread to be had, next() goes on inflating on the
// caller's thread.
class InflatePipeline {
 public:
  explicit InflatePipeline(std::span<const std::uint8_t> in) : gzip_(in) {}
  ~InflatePipeline();
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;

  // The next block (valid until the next call); empty at the end of the stream. Errors: those
  // of GzipStream::inflate_into, and "out of memory" when a block cannot be had.
  Result<std::span<const std::uint8_t>> next();

  static constexpr std::size_t FIRST_BLOCK = 64 * 1024;
  static constexpr std::size_t BLOCK = 1 << 20;
  static constexpr std::size_t BLOCKS = 4;

 private:
  using Block = std::unique_ptr<std::uint8_t[]>;

  Result<std::span<const std::uint8_t>> next_here();
  Result<std::span<const std::uint8_t>> next_from_worker();
  void run();

  GzipStream gzip_;  // used by the worker alone once it runs
  Block first_;      // the caller's own block
  std::array<Block, BLOCKS> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> filled_;
  std::optional<std::size_t> held_;
  std::optional<InstallerError> error_;
  bool finished_ = false;
  bool stopping_ = false;
  bool no_thread_ = false;
  std::thread worker_;
};

}  // namespace kelp::install
