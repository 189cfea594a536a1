// CHECK-ONLY STAND-IN for src/install/runnable_macos.mm (Core Foundation, which is not here):
// scripts/check-darwin compiles no Objective-C++ (the file itself goes through
// scripts/check-macos), yet links the programs above the install library, which need the
// function. It is linked only into executables that are never run.
#include "install/mach_o.hpp"

namespace kelp::install {

std::optional<RunnableCpuTypes> runnable_cpu_types() { return std::nullopt; }

}  // namespace kelp::install
