#pragma once
// Inflating a gzip member on a thread of its own, a few blocks ahead of its reader.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "install/gzip_stream.hpp"

namespace kelp::install {

// Decompression overlaps with whatever the reader does with the blocks (writing files). Blocks
// come out in order; an error comes after every block inflated before it. Without a thread to
// be had, next() inflates on the caller's thread.
class InflatePipeline {
 public:
  explicit InflatePipeline(std::span<const std::uint8_t> in);
  ~InflatePipeline();
  InflatePipeline(const InflatePipeline&) = delete;
  InflatePipeline& operator=(const InflatePipeline&) = delete;

  // The next block (valid until the next call); empty at the end of the stream. Errors: those
  // of GzipStream::inflate_into.
  Result<std::span<const std::uint8_t>> next();

 private:
  static constexpr std::size_t BLOCK = 1 << 20;
  static constexpr std::size_t BLOCKS = 4;

  void run();

  GzipStream gzip_;  // used by the worker alone while it runs
  std::array<std::vector<std::uint8_t>, BLOCKS> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> filled_;
  std::optional<std::size_t> held_;
  std::optional<InstallerError> error_;
  bool finished_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kelp::install
