#pragma once
// The new bundle's code signature, checked before it replaces the installed one: a bundle that
// the system then refuses to open must not take a working one's place.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

// The requirement the bundle must meet: signed by Apple's authority for team `team_id`.
std::string signing_requirement(const std::string& team_id);

// With a team ID in the settings, runs the code-signing tool as `--verify --deep --strict -R
// <signing_requirement> <bundle>`; without one, does nothing and starts no tool. Error: "code
// signature check failed", then the last non-empty line the tool wrote to standard error, else
// "exit status N" or "ended by signal N", or the system's error when the tool cannot be run.
Result<void> check_code_signature(const Settings& settings, const std::filesystem::path& bundle);

}  // namespace kelp::install
