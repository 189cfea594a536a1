#pragma once
// The release manifest: its records, the strict reader and the fetch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "http/transfer_watch.hpp"

namespace kelp::release {

// A manifest body is read whole; beyond this it is refused rather than exhausting memory.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 16 * 1024 * 1024;

struct PlatformAsset {
  std::string signature;  // minisign signature text of the archive
  std::string url;        // URL of the archive
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::unordered_map<std::string, PlatformAsset> platforms;
};

// The key of the build this installer takes from `manifest`: settings.platform_key when the
// manifest has it (exact bytes), else the fallback key when there is one and the manifest has
// it; none when neither is there.
std::optional<std::string> chosen_platform_key(const Manifest& manifest, const Settings& settings);

// Reads one manifest body by the strict rules (exactly one JSON value, no byte-order mark, no
// duplicate or missing members, exact types, the array forms). The error is one level: the
// reader's message followed by " at line {} column {}".
Result<Manifest> parse_manifest(std::string_view body);

// KELP_STUDIO_INSTALLER_MANIFEST when set and valid UTF-8 (empty counts), else the default URL.
std::string manifest_url(const Settings& settings);

// Fetches and reads the manifest with a new client. Errors: the client's own; "cannot reach {}";
// "no answer from {}" when the server took the connection and sent nothing in time; "No release
// has been published yet."; the status error; "invalid release manifest" with "error decoding
// response body" and the reason beneath; the client's "transfer stopped" at once after `stop`.
// Tests shorten the client's `timeouts`.
Result<Manifest> fetch_manifest(const Settings& settings, const StopToken& stop = {},
                                const http::ClientTimeouts& timeouts = {});

}  // namespace kelp::release
