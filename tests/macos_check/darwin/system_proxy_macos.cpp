// CHECK-ONLY STAND-IN for src/http/system_proxy_macos.mm (Foundation and CFNetwork, which are not
// here): scripts/check-darwin compiles no Objective-C++ (the file itself goes through
// scripts/check-macos), yet links the programs above the HTTP library, which need the function.
// It is linked only into executables that are never run.
#include "http/system_proxy.hpp"

namespace kelp::http {

std::optional<SystemProxySettings> read_system_proxy_settings() { return std::nullopt; }

}  // namespace kelp::http
