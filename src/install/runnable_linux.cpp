#include "install/mach_o.hpp"

namespace kelp::install {

// No Mac runs here: the bundles are test fixtures, whatever they hold.
std::optional<RunnableCpuTypes> runnable_cpu_types() { return std::nullopt; }

}  // namespace kelp::install
