#include "core/command.hpp"

#include <string>

namespace kelp {

std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// In the core rather than beside the handler: every shell answers unknown names with it.
std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace kelp
