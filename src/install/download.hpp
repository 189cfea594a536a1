#pragma once
// Downloading the release archive into memory.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "install/archive_buffer.hpp"
#include "lib/error.hpp"
#include "release/http_client.hpp"

namespace kelp::install {

// The most the archive may hold: 512 MiB, applied to the bytes actually received.
inline constexpr std::uint64_t MAX_DOWNLOAD_BYTES = 536870912;

// After each piece: bytes so far, and the announced length or 0.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Each piece as it is added, before its progress report (the signature digest reads it here).
using PieceObserver = std::function<void(std::span<const std::uint8_t> piece)>;

// GETs `url` with `client` and returns the whole body. Errors: the client's request error
// unchanged; the status error for 400..599; "download is unexpectedly large" past
// MAX_DOWNLOAD_BYTES; "download interrupted" above the client's body error.
Result<ArchiveBuffer> download_archive(release::HttpClient& client, std::string_view url,
                                       const DownloadProgress& progress,
                                       const PieceObserver& observe = {});

}  // namespace kelp::install
