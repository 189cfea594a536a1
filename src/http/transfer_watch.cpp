#include "http/transfer_watch.hpp"

#include <algorithm>

namespace kelp::http {

namespace {

std::string amount(std::uint64_t bytes) {
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

std::string verdict_text(TransferVerdict verdict, const ClientTimeouts& limits) {
  switch (verdict) {
    case TransferVerdict::go_on:
      return "";
    case TransferVerdict::no_answer:
      return "the server did not answer within " + std::to_string(limits.stall.count()) +
             " seconds";
    case TransferVerdict::stalled:
      return "connection stalled: no data received for " + std::to_string(limits.stall.count()) +
             " seconds";
    case TransferVerdict::too_slow:
      return "download too slow: less than " + amount(limits.floor_bytes) + " in " +
             std::to_string(limits.floor_window.count()) + " seconds";
  }
  return "";
}

void TransferWatch::connected(Clock::time_point at) {
  if (!connected_) connected_ = at;
}

void TransferWatch::received(std::uint64_t bytes, Clock::time_point at) {
  if (bytes == 0) return;
  total_ += bytes;
  recent_.push_back({at, total_});
  if (total_ < limits_.floor_bytes) return;
  // Arrivals wholly before the byte that must have come within the window are no longer needed:
  // that byte only moves forward. The last arrival stays for the stall rule.
  const std::uint64_t first_needed = total_ - limits_.floor_bytes + 1;
  while (recent_.size() > 1 && recent_.front().total < first_needed) recent_.pop_front();
}

TransferVerdict TransferWatch::verdict(Clock::time_point now) const {
  if (!connected_) return TransferVerdict::go_on;
  const Clock::time_point last =
      recent_.empty() ? *connected_ : std::max(*connected_, recent_.back().at);
  if (now - last >= limits_.stall)
    return total_ == 0 ? TransferVerdict::no_answer : TransferVerdict::stalled;
  if (limits_.floor_bytes == 0 || now - *connected_ < limits_.floor_window)
    return TransferVerdict::go_on;
  // The window (now - floor_window, now] holds floor_bytes exactly when the last floor_bytes
  // bytes all came after its start.
  if (total_ < limits_.floor_bytes || recent_.front().at <= now - limits_.floor_window)
    return TransferVerdict::too_slow;
  return TransferVerdict::go_on;
}

}  // namespace kelp::http
