// CHECK-ONLY STAND-IN for src/core/system_name_macos.mm, the one Objective-C++ file of the core
// library: scripts/check-darwin compiles no Objective-C++ (there is no Foundation here; the file
// itself goes through scripts/check-macos), yet links the core library's tests, which need the
// function. It is linked only into executables that are never run.
#include "core/platform.hpp"

namespace kelp {

std::string system_description() { return "macOS"; }

}  // namespace kelp
