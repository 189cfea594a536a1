#include "install/inflate_pipeline.hpp"

#include <new>
#include <string>
#include <system_error>

namespace kelp::install {

namespace {

// Not zeroed: inflate writes every byte handed out.
std::unique_ptr<std::uint8_t[]> new_block(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

}  // namespace

InflatePipeline::~InflatePipeline() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

Result<std::span<const std::uint8_t>> InflatePipeline::next() {
  if (worker_.joinable()) return next_from_worker();
  auto block = next_here();
  // A full first block says more may follow: from now on the worker inflates ahead while the
  // caller works on this one, which is not among the worker's blocks.
  if (block && block->size() == FIRST_BLOCK && !no_thread_) {
    for (std::size_t i = 0; i < BLOCKS; ++i) free_.push_back(i);
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
  }
  return block;
}

Result<std::span<const std::uint8_t>> InflatePipeline::next_here() {
  if (!first_ && !(first_ = new_block(FIRST_BLOCK))) return fail(std::string("out of memory"));
  auto n = gzip_.inflate_into(std::span(first_.get(), FIRST_BLOCK));
  if (!n) return pass_on(std::move(n));
  return std::span<const std::uint8_t>(first_.get(), *n);
}

Result<std::span<const std::uint8_t>> InflatePipeline::next_from_worker() {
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
  return std::span<const std::uint8_t>(blocks_[index].get(), size);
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
    // Blocks are made as the worker first gets ahead by that many: a stream only a little
    // longer than the first block needs one.
    Result<std::size_t> n = fail(std::string("out of memory"));
    if (blocks_[index] || (blocks_[index] = new_block(BLOCK)))
      n = gzip_.inflate_into(std::span(blocks_[index].get(), BLOCK));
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
