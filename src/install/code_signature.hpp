#pragma once
// The new bundle's code signature, checked before it replaces the installed one: a bundle that
// the system then refuses to open must not take a working one's place.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"

namespace kelp::install {

// The requirement the bundle must meet: signed by Apple's authority for team `team_id`.
std::string signing_requirement(const std::string& team_id);

// With a team ID in the settings, runs the code-signing tool as `--verify --deep --strict -R
// <signing_requirement> <bundle>`; without one, does nothing and starts no tool. The tool and what
// it starts are ended when `stop` is requested (the error then is the tool's end by a signal) or
// when settings.code_signature_limit has passed. Errors: "code signature check took too long";
// "code signature check failed", then the last non-empty line the tool wrote to standard error
// (with `bundle`'s own name, a staging name, read as "Kelp Studio.app"), else "exit status N" or
// "ended by signal N", or the system's error when the tool cannot be run.
Result<void> check_code_signature(const Settings& settings, const std::filesystem::path& bundle,
                                  const StopToken& stop = {});

}  // namespace kelp::install
