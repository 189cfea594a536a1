/*
 * Hashes a byte stream in order while the caller keeps feeding it. update copies pieces into
 * filling_, submit queues the block in waiting_, and run hashes the blocks and hands their emptied
 * vectors back through spare_. The mutex guards waiting_, spare_ and stopping_; filling_ belongs
 * to the caller, and state_ to the worker until stop has joined it.
 */
#include "install/background_digest.hpp"

#include <algorithm>
#include <system_error>

namespace kelp::install {

BackgroundDigest::BackgroundDigest() {
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
  filling_.reserve(BLOCK);
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: hash on the caller's thread instead.
  }
}

BackgroundDigest::~BackgroundDigest() { stop(); }

void BackgroundDigest::update(std::span<const std::uint8_t> piece) {
  if (!worker_.joinable()) {
    crypto_generichash_update(&state_, piece.data(), piece.size());
    return;
  }
  while (!piece.empty()) {
    const std::size_t n = std::min(piece.size(), BLOCK - filling_.size());
    filling_.insert(filling_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    piece = piece.subspan(n);
    if (filling_.size() == BLOCK) submit();
  }
}

void BackgroundDigest::final(std::uint8_t (&out)[crypto_generichash_BYTES_MAX]) {
  if (!filling_.empty() && worker_.joinable()) submit();
  // Joining comes first: state_ has no lock, and the worker may still be adding blocks to it.
  stop();
  crypto_generichash_final(&state_, out, sizeof out);
}

void BackgroundDigest::submit() {
  std::unique_lock lock(mutex_);
  // Holds the caller while four blocks wait. With one more being hashed and one being filled,
  // about 6 MiB is the most in use.
  room_.wait(lock, [this] { return waiting_.size() < MAX_WAITING; });
  waiting_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::vector<std::uint8_t>();
    filling_.reserve(BLOCK);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  ready_.notify_one();
}

void BackgroundDigest::run() {
  for (;;) {
    std::vector<std::uint8_t> block;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // An empty queue gets here only when stopping, so blocks queued before stop are still
      // hashed.
      if (waiting_.empty()) return;
      block = std::move(waiting_.front());
      waiting_.pop_front();
    }
    room_.notify_one();
    crypto_generichash_update(&state_, block.data(), block.size());
    block.clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(block));
  }
}

// Hashes what is waiting, then ends the thread.
void BackgroundDigest::stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  worker_.join();
}

}  // namespace kelp::install
