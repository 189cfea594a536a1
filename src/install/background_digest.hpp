#pragma once
// BLAKE2b-512 of a stream, computed on a thread of its own so that hashing overlaps with
// receiving.

#include <sodium.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace kelp::install {

// Pieces are gathered into blocks; at most a few blocks wait, so memory stays small and a slow
// hash holds the sender back rather than piling up. Without a thread to be had, the caller's
// thread hashes. sodium_init() must have succeeded.
class BackgroundDigest {
 public:
  BackgroundDigest();
  ~BackgroundDigest();
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;

  // Hashes the next piece of the stream.
  void update(std::span<const std::uint8_t> piece);
  // The digest of every piece given, in order; call once, last.
  void final(std::uint8_t (&out)[crypto_generichash_BYTES_MAX]);

 private:
  static constexpr std::size_t BLOCK = 1 << 20;
  static constexpr std::size_t MAX_WAITING = 4;

  void submit();
  void run();
  void stop();

  crypto_generichash_state state_{};
  std::vector<std::uint8_t> filling_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kelp::install
