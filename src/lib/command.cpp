#include "lib/command.hpp"

#include <string>

namespace kelp {

// In the core rather than beside the handler: every shell answers unknown names with it.
std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace kelp
