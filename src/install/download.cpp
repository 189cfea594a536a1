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

using release::trim_ows;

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
std::optional<ResumePoint> resume_point(const release::ResponseHead& head) {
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
bool continues(const release::ResponseHead& head, const ResumePoint& point,
               std::uint64_t received) {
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

}  // namespace

Result<ArchiveBuffer> download_archive(release::HttpClient& client, std::string_view url,
                                       const DownloadProgress& progress,
                                       const PieceObserver& observe,
                                       std::span<const std::chrono::milliseconds> resume_delays,
                                       std::uint64_t max_bytes, const LengthCheck& check_length) {
  ArchiveBuffer buffer;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  auto reported_at = std::chrono::steady_clock::now();
  auto report = [&] {
    reported = buffer.size();
    reported_at = std::chrono::steady_clock::now();
    progress(reported, total);
  };

  std::optional<ResumePoint> resume;
  auto on_head = [&](const release::ResponseHead& head) -> Result<void> {
    if (auto status = release::status_error(head)) return fail(std::move(*status));
    total = head.content_length.value_or(0);
    // A length past the limit gets no verdict here: the limit's own rule answers it, on the
    // bytes that actually arrive.
    if (check_length && total > 0 && total <= max_bytes) {
      if (auto checked = check_length(total); !checked) return checked;
    }
    resume = resume_point(head);
    // The announced length is only a hint: never reserve more than the limit allows.
    buffer.reserve(static_cast<std::size_t>(std::min(total, max_bytes)));
    return {};
  };
  // Shared by the first transfer and every resumed one: the buffer, the limit, the observer and
  // the reports see one stream of bytes.
  auto on_data = [&](std::string_view text) -> Result<void> {
    const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    if (piece.size() > max_bytes - buffer.size()) return fail("download is unexpectedly large");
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
  if (!done && done.error().stage != release::FailureStage::body)
    return fail(std::move(done.error().error));

  // The transfer ended early. Continue where it stopped while the server can say that the rest
  // belongs to the same file; otherwise, and once the attempts are spent, the interruption
  // stands. The resumed requests go to the URL of the first response, redirects done.
  std::optional<InstallerError> interrupted;
  if (!done) interrupted = std::move(done.error().error).context("download interrupted");
  for (std::size_t attempt = 0; interrupted; ++attempt) {
    if (!resume || buffer.size() == 0 || attempt == resume_delays.size())
      return fail(std::move(*interrupted));
    if (!client.stop_token().sleep_for(resume_delays[attempt]))
      return fail(std::move(*interrupted));

    const std::uint64_t received = buffer.size();
    bool mismatch = false;
    auto on_resumed_head = [&](const release::ResponseHead& head) -> Result<void> {
      if (continues(head, *resume, received)) return {};
      mismatch = true;
      return fail(std::string("not the rest of the same file"));
    };
    const std::string conditions[] = {"Range: bytes=" + std::to_string(received) + "-",
                                      "If-Range: " + resume->validator};
    auto resumed = client.get(resume->url, on_resumed_head, on_data, conditions);
    if (resumed) {
      if (buffer.size() != resume->total) return fail(std::move(*interrupted));
      interrupted.reset();
    } else if (mismatch) {
      return fail(std::move(*interrupted));
    } else if (resumed.error().stage == release::FailureStage::handler) {
      return fail(std::move(resumed.error().error));  // the size limit, memory
    } else if (resumed.error().stage == release::FailureStage::body) {
      interrupted = std::move(resumed.error().error).context("download interrupted");
    }
    // A resumed request that found no server keeps the last interruption and tries again.
  }
  if (buffer.size() != reported) report();  // the last piece's bytes
  return buffer;
}

}  // namespace kelp::install
