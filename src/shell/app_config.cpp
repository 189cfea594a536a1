/*
 * Renders a version as dotted text and looks up whether a window's page was granted an operation.
 */
#include "shell/app_config.hpp"

#include <algorithm>

namespace kelp::shell {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool window_operation_granted(const AppConfig& config, std::string_view label,
                              std::string_view op) {
  // Several grants may name the same window: their operations add up, and no match means refusal.
  return std::any_of(config.grants.begin(), config.grants.end(), [&](const WindowGrant& grant) {
    return grant.window_label == label &&
           std::find(grant.window_operations.begin(), grant.window_operations.end(), op) !=
               grant.window_operations.end();
  });
}

}  // namespace kelp::shell
