#pragma once
// Downloading the release archive into memory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/error.hpp"
#include "core/stop.hpp"
#include "http/http_client.hpp"
#include "install/archive_buffer.hpp"

namespace kelp::install {

// The most the archive may hold: 512 MiB, applied to the bytes actually received.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 536870912;

// Progress is reported per piece of at least this many bytes (libcurl hands over 16 KiB at a
// time; 512 MiB then makes about 2,000 reports instead of 32,000), or sooner when
// PROGRESS_INTERVAL has passed since the last report, so a slow download still moves the bar.
inline constexpr std::uint64_t PROGRESS_PIECE_BYTES = 256 * 1024;
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// After each piece: bytes so far, and the announced length or 0.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Each piece as it is added, before its progress report (the signature digest reads it here).
using PieceObserver = std::function<void(std::span<const std::uint8_t> piece)>;

// Called once with the length the first response announces, if it announces one of at most
// max_bytes, before any of its body is kept; its error ends the download unchanged.
using LengthCheck = std::function<Result<void>(std::uint64_t announced)>;

// Pauses before the resumed requests after a dropped transfer: one per attempt, so at most three.
inline constexpr std::chrono::milliseconds RESUME_DELAYS[] = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};

// GETs `url` with `client` and returns the whole body. Errors: the client's request error
// unchanged; the status error for 400..599; "download is unexpectedly large" past
// max_bytes (tests pass a small one); "download interrupted" above the client's body error;
// "transfer stopped" within about a second of `stop` (a pause before a resume ends at once, with
// the interruption that caused it).
// A body that ends early (broken or stalled connection) is continued with `Range` and `If-Range`
// when the first response fixed its length, accepted byte ranges and had a validator (strong
// ETag, else Last-Modified): once per entry of resume_delays, after that pause, while the server
// answers with the exact rest of the same file. Otherwise the "download interrupted" error of
// the transfer that broke stands, with its cause; one that fell below the client's rate floor is
// not continued. Progress, the size limit and the observer see one stream: each byte once, in
// order, `done` never going back and `total` unchanged.
Result<ArchiveBuffer> download_archive(
    http::HttpClient& client, std::string_view url, const StopToken& stop,
    const DownloadProgress& progress, const PieceObserver& observe = {},
    std::span<const std::chrono::milliseconds> resume_delays = RESUME_DELAYS,
    std::uint64_t max_bytes = MAX_DOWNLOAD_BYTES, const LengthCheck& check_length = {});

}  // namespace kelp::install
