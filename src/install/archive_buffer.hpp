#pragma once
// The downloaded archive: one contiguous block of memory, filled once, read by the
// signature check and handed to the unpacking job, which frees it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/c_handle.hpp"

namespace kelp::install {

class ArchiveBuffer {
 public:
  ArchiveBuffer() = default;
  ArchiveBuffer(ArchiveBuffer&& other) noexcept;
  ArchiveBuffer& operator=(ArchiveBuffer&& other) noexcept;
  ArchiveBuffer(const ArchiveBuffer&) = delete;
  ArchiveBuffer& operator=(const ArchiveBuffer&) = delete;

  // Makes room for `capacity` bytes in advance. Never fails: when the memory cannot be had
  // now, the buffer simply grows later as bytes arrive.
  void reserve(std::size_t capacity);
  // Appends bytes; false (and nothing appended) when memory runs out.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes);
  // Frees the memory; the buffer is empty afterwards.
  void release();

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  bool grow_to(std::size_t capacity);

  CHandle<std::uint8_t, std::free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kelp::install
