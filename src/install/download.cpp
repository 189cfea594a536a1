#include "install/download.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "core/cancel.hpp"
#include "core/text.hpp"
#include "http/http_text.hpp"

namespace kelp::install {

namespace {

using http::trim_ows;

std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// What a resumed request must send and what its answer must match, known from the first
// response: the whole length, where to ask, and the validator for If-Range.
struct ResumePoint {
  std::uint64_t total = 0;
  std::string url;
  std::string validator_field;  // "etag" or "last-modified"
  std::string validator;
};

// A first response can be continued when it fixes its length, says `Accept-Ranges: bytes` and
// carries a validator: a strong ETag (a weak one may stand for other bytes), else Last-Modified.
std::optional<ResumePoint> resume_point(const http::ResponseHead& head) {
  if (head.status != 200 || !head.content_length || *head.content_length == 0) return std::nullopt;
  auto ranges = head.field("accept-ranges");
  if (!ranges) return std::nullopt;
  bool bytes = false;
  for (std::string_view rest = *ranges; !rest.empty();) {
    auto comma = rest.find(',');
    bytes = bytes || ascii_iequal(trim_ows(rest.substr(0, comma)), "bytes");
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (!bytes) return std::nullopt;
  ResumePoint point{*head.content_length, head.request_url, "", ""};
  if (auto etag = head.field("etag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    point.validator_field = "etag";
    point.validator = *etag;
  } else if (auto modified = head.field("last-modified"); modified && !modified->empty()) {
    point.validator_field = "last-modified";
    point.validator = *modified;
  } else {
    return std::nullopt;
  }
  return point;
}

// A resumed response continues the first one only as `206` with `Content-Range:
// bytes <received>-<total - 1>/<total>`, the length of that rest if it names one, and the same
// validator if it repeats one. Anything else (a `200` because the file changed, another range,
// an error status) must not be appended.
bool continues(const http::ResponseHead& head, const ResumePoint& point, std::uint64_t received) {
  if (head.status != 206) return false;
  auto range = head.field("content-range");
  if (!range || !range->starts_with("bytes ")) return false;
  std::string_view span = trim_ows(range->substr(6));
  auto dash = span.find('-'), slash = span.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  auto first = decimal(span.substr(0, dash));
  auto last = decimal(span.substr(dash + 1, slash - dash - 1));
  auto complete = decimal(span.substr(slash + 1));
  if (first != received || complete != point.total || last != point.total - 1) return false;
  if (head.content_length && *head.content_length != point.total - received) return false;
  if (auto validator = head.field(point.validator_field);
      validator && *validator != point.validator)
    return false;
  return true;
}

// One archive's bytes as they arrive, over the first transfer and every resumed one: the
// buffer, the limit, the observer and the reports see one stream of bytes.
class ArchiveDownload {
 public:
  ArchiveDownload(const DownloadProgress& progress, const PieceObserver& observe,
                  std::uint64_t max_bytes, const LengthCheck& check_length)
      : progress_(progress),
        observe_(observe),
        check_length_(check_length),
        max_bytes_(max_bytes) {}

  // The first response's head: its status, its announced length, whether it can be resumed.
  Result<void> first_head(const http::ResponseHead& head) {
    if (auto status = http::status_error(head)) return fail(std::move(*status));
    total_ = head.content_length.value_or(0);
    // A length past the limit gets no verdict here: the limit's own rule answers it, on the
    // bytes that actually arrive.
    if (check_length_ && total_ > 0 && total_ <= max_bytes_) {
      if (auto checked = check_length_(total_); !checked) return checked;
    }
    resume_ = resume_point(head);
    // The announced length is only a hint: never reserve more than the limit allows.
    buffer_.reserve(static_cast<std::size_t>(std::min(total_, max_bytes_)));
    return {};
  }

  Result<void> piece(std::string_view text) {
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (piece.size() > max_bytes_ - buffer_.size()) return fail("download is unexpectedly large");
    if (!buffer_.append(piece))
      return fail(InstallerError::from_chain({"download interrupted", "out of memory"}));
    if (observe_) observe_(piece);
    // The first bytes are shown at once; then a report per piece of PROGRESS_PIECE_BYTES.
    if (reported_ == 0 || buffer_.size() - reported_ >= PROGRESS_PIECE_BYTES ||
        std::chrono::steady_clock::now() - reported_at_ >= PROGRESS_INTERVAL)
      report();
    return {};
  }

  // The bytes of the last pieces, when their report was held back; then the whole archive.
  ArchiveBuffer finish() {
    if (buffer_.size() != reported_) report();
    return std::move(buffer_);
  }

  const std::optional<ResumePoint>& resume() const { return resume_; }
  std::uint64_t received() const { return buffer_.size(); }

 private:
  void report() {
    reported_ = buffer_.size();
    reported_at_ = std::chrono::steady_clock::now();
    progress_(reported_, total_);
  }

  const DownloadProgress& progress_;
  const PieceObserver& observe_;
  const LengthCheck& check_length_;
  std::uint64_t max_bytes_;
  ArchiveBuffer buffer_;
  std::uint64_t total_ = 0;
  std::uint64_t reported_ = 0;
  std::chrono::steady_clock::time_point reported_at_ = std::chrono::steady_clock::now();
  std::optional<ResumePoint> resume_;
};

// Continues a transfer that ended early where it stopped, while the server can say that the rest
// belongs to the same file; otherwise, and once the attempts are spent, the interruption stands.
// The resumed requests go to the URL of the first response, redirects done. A transfer ended by
// the rate floor is not resumed: the same server on the same path would crawl again.
Result<void> resume_rest(http::HttpClient& client, const StopToken& stop, ArchiveDownload& download,
                         http::HttpFailure broke,
                         std::span<const std::chrono::milliseconds> resume_delays) {
  InstallerError interrupted = std::move(broke.error).context("download interrupted");
  bool crawled = broke.ended_by == http::TransferVerdict::too_slow;
  const auto& resume = download.resume();
  for (std::size_t attempt = 0;; ++attempt) {
    if (crawled || !resume || download.received() == 0 || attempt == resume_delays.size())
      return fail(std::move(interrupted));
    // A stop during the pause ends the download as a stop, told by the interruption it ended.
    if (!stop.sleep_for(resume_delays[attempt]))
      return fail(InstallerError::from_chain(interrupted.levels(), ErrorKind::cancelled));

    const std::uint64_t received = download.received();
    bool mismatch = false;
    auto on_head = [&](const http::ResponseHead& head) -> Result<void> {
      if (continues(head, *resume, received)) return {};
      mismatch = true;
      return fail(std::string("not the rest of the same file"));
    };
    auto on_data = [&](std::string_view piece) { return download.piece(piece); };
    const std::string conditions[] = {"Range: bytes=" + std::to_string(received) + "-",
                                      "If-Range: " + resume->validator};
    auto resumed = client.get(resume->url, stop, on_head, on_data, conditions);
    if (resumed) {
      if (download.received() != resume->total) return fail(std::move(interrupted));
      return {};
    }
    if (mismatch) return fail(std::move(interrupted));
    if (resumed.error().stage == http::FailureStage::handler)
      return fail(std::move(resumed.error().error));  // the size limit, memory, a stop
    if (resumed.error().stage == http::FailureStage::body) {
      interrupted = std::move(resumed.error().error).context("download interrupted");
      crawled = resumed.error().ended_by == http::TransferVerdict::too_slow;
    }
    // A resumed request that found no server keeps the last interruption and tries again.
  }
}

}  // namespace

Result<ArchiveBuffer> download_archive(http::HttpClient& client, std::string_view url,
                                       const StopToken& stop, const DownloadProgress& progress,
                                       const PieceObserver& observe,
                                       std::span<const std::chrono::milliseconds> resume_delays,
                                       std::uint64_t max_bytes, const LengthCheck& check_length) {
  ArchiveDownload download(progress, observe, max_bytes, check_length);
  auto done = client.get(
      url, stop, [&](const http::ResponseHead& head) { return download.first_head(head); },
      [&](std::string_view piece) { return download.piece(piece); });
  if (!done && done.error().stage != http::FailureStage::body)
    return fail(std::move(done.error().error));
  if (!done) {
    if (auto resumed = resume_rest(client, stop, download, std::move(done.error()), resume_delays);
        !resumed)
      return pass_on(std::move(resumed));
  }
  return download.finish();
}

}  // namespace kelp::install
