/*
 * Keeps bytes in one block grown with realloc; size_ counts the bytes written and capacity_ the
 * bytes owned, so size_ never exceeds capacity_. reserve and append both grow through grow_to,
 * which changes nothing unless realloc succeeds. A moved-from or released buffer is empty and can
 * be filled again.
 */
#include "install/archive_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/platform.hpp"

namespace kelp::install {

namespace {

constexpr std::size_t MIN_GROWTH = 1 << 20;

}  // namespace

ArchiveBuffer::ArchiveBuffer(ArchiveBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ArchiveBuffer& ArchiveBuffer::operator=(ArchiveBuffer&& other) noexcept {
  data_ = std::move(other.data_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

bool ArchiveBuffer::grow_to(std::size_t capacity) {
  // realloc moves large blocks by remapping their pages rather than copying them.
  auto* grown = static_cast<std::uint8_t*>(std::realloc(data_.get(), capacity));
  // When realloc fails, the old block is still valid and owned by data_, so the bytes already
  // gathered survive.
  if (!grown) return false;
  (void)data_.release();
  data_.reset(grown);
  capacity_ = capacity;
  prefer_huge_pages(grown, capacity);
  return true;
}

void ArchiveBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) (void)grow_to(capacity);
}

bool ArchiveBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (bytes.size() > capacity_ - size_) {
    const std::size_t needed = size_ + bytes.size();
    if (needed < size_) return false;
    // Doubling keeps reallocations rare; if that much cannot be had, the exact need is tried. One
    // byte more on a full 8 MiB asks for 16 MiB, then for 8 MiB + 1.
    if (!grow_to(std::max({needed, capacity_ * 2, MIN_GROWTH})) && !grow_to(needed)) return false;
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void ArchiveBuffer::release() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace kelp::install
