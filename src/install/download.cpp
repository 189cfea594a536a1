#include "install/download.hpp"

#include <algorithm>

namespace kelp::install {

Result<ArchiveBuffer> download_archive(release::HttpClient& client, std::string_view url,
                                       const DownloadProgress& progress,
                                       const PieceObserver& observe) {
  ArchiveBuffer buffer;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  auto reported_at = std::chrono::steady_clock::now();
  auto report = [&] {
    reported = buffer.size();
    reported_at = std::chrono::steady_clock::now();
    progress(reported, total);
  };

  auto on_head = [&](const release::ResponseHead& head) -> Result<void> {
    if (auto status = release::status_error(head)) return fail(std::move(*status));
    total = head.content_length.value_or(0);
    // The announced length is only a hint: never reserve more than the limit allows.
    buffer.reserve(static_cast<std::size_t>(std::min(total, MAX_DOWNLOAD_BYTES)));
    return {};
  };
  auto on_data = [&](std::string_view text) -> Result<void> {
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (piece.size() > MAX_DOWNLOAD_BYTES - buffer.size())
      return fail("download is unexpectedly large");
    if (!buffer.append(piece))
      return fail(InstallerError::from_chain({"download interrupted", "out of memory"}));
    if (observe) observe(piece);
    // The first bytes are shown at once; then a report per piece of PROGRESS_PIECE_BYTES.
    if (reported == 0 || buffer.size() - reported >= PROGRESS_PIECE_BYTES ||
        std::chrono::steady_clock::now() - reported_at >= PROGRESS_INTERVAL)
      report();
    return {};
  };

  auto done = client.get(url, on_head, on_data);
  if (!done) {
    auto& failure = done.error();
    if (failure.stage == release::FailureStage::body)
      return fail(std::move(failure.error).context("download interrupted"));
    return fail(std::move(failure.error));
  }
  if (buffer.size() != reported) report();  // the last piece's bytes
  return buffer;
}

}  // namespace kelp::install
