#include "release/release_info.hpp"

// Placeholder until release discovery lands.
namespace kelp::release {
std::string to_json(const ReleaseInfo&) { return "null"; }
tl::expected<ReleaseInfo, std::string> release_info(const Settings&) {
  return tl::unexpected(std::string("release information is not built yet"));
}
}  // namespace kelp::release
