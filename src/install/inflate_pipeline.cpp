#include "install/inflate_pipeline.hpp"

#include <system_error>

namespace kelp::install {

InflatePipeline::InflatePipeline(std::span<const std::uint8_t> in) : gzip_(in) {
  for (auto& block : blocks_) block.resize(BLOCK);
  for (std::size_t i = 0; i < BLOCKS; ++i) free_.push_back(i);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() inflates on the caller's thread.
  }
}

InflatePipeline::~InflatePipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Result<std::span<const std::uint8_t>> InflatePipeline::next() {
  if (!worker_.joinable()) {
    auto n = gzip_.inflate_into(blocks_[0]);
    if (!n) return pass_on(std::move(n));
    return std::span<const std::uint8_t>(blocks_[0].data(), *n);
  }
  std::unique_lock lock(mutex_);
  if (held_) {
    free_.push_back(*held_);
    held_.reset();
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
  if (filled_.empty()) {
    if (error_) return fail(*error_);
    return std::span<const std::uint8_t>();
  }
  const auto [index, size] = filled_.front();
  filled_.pop_front();
  held_ = index;
  return std::span<const std::uint8_t>(blocks_[index].data(), size);
}

void InflatePipeline::run() {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      index = free_.front();
      free_.pop_front();
    }
    auto n = gzip_.inflate_into(blocks_[index]);
    std::lock_guard lock(mutex_);
    if (!n) error_ = n.error();
    if (!n || *n == 0) {
      finished_ = true;
      changed_.notify_all();
      return;
    }
    filled_.emplace_back(index, *n);
    changed_.notify_all();
  }
}

}  // namespace kelp::install
