#pragma once
// The time rules of one request/response exchange once its connection is up: the server must
// answer, bytes must keep coming, and they must come at no less than a floor rate.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelp::http {

// Fixed in the product; tests shorten them to keep the run short.
struct ClientTimeouts {
  std::chrono::seconds connect{15};  // name resolution + TCP + TLS (and proxy tunnel)
  std::chrono::seconds stall{60};    // no byte at all for this long fails like a broken connection
  // The floor: fewer than floor_bytes in any floor_window (a sliding window, not an average
  // since the start) fails, so a server that trickles cannot hold a run for ever.
  std::uint64_t floor_bytes = 1024;
  std::chrono::seconds floor_window{60};
};

enum class TransferVerdict {
  go_on,
  no_answer,  // connected, and not one byte of an answer within the stall limit
  stalled,    // bytes came, then none for the stall limit
  too_slow,   // fewer than floor_bytes in the last floor_window
};

// "the server did not answer within {} seconds", "connection stalled: no data received for {}
// seconds", "download too slow: less than 1 KB in {} seconds"; "" for go_on.
std::string verdict_text(TransferVerdict verdict, const ClientTimeouts& limits);

// Bytes are counted as the client hands them over (head lines and body pieces), so a server
// that pads its answer with what the client drops (chunk framing) gains nothing.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferWatch(const ClientTimeouts& limits) : limits_(limits) {}

  // The moment the connection was up; the rules count from there. Later calls change nothing.
  void connected(Clock::time_point at);
  bool is_connected() const { return connected_.has_value(); }
  void received(std::uint64_t bytes, Clock::time_point at);

  // What the rules say at `now`: go on, or why the transfer must end.
  TransferVerdict verdict(Clock::time_point now) const;

 private:
  struct Arrival {
    Clock::time_point at;
    std::uint64_t total;  // bytes received up to and including this arrival
  };
  ClientTimeouts limits_;
  std::optional<Clock::time_point> connected_;
  std::uint64_t total_ = 0;
  // From the arrival that holds byte total_ - floor_bytes + 1 on: the floor is met while that
  // byte came within the window. At most floor_bytes entries, one or two for a fast transfer.
  std::deque<Arrival> recent_;
};

}  // namespace kelp::http
