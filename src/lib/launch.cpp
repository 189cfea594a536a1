#include "lib/launch.hpp"

// Placeholder until the launch operation lands.
namespace kelp {
Result<void> launch_installed_app(const Settings&) { return fail("launch is not built yet"); }
}  // namespace kelp
