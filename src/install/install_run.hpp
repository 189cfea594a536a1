#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/command.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

enum class InstallStage { manifest, download, verify, install, done };

std::string_view stage_name(InstallStage stage);

struct InstallProgress {
  InstallStage stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Compact {"stage":…,"done":…,"total":…}.
std::string to_json(const InstallProgress& progress);

// Called once per event; never fails the run.
using ProgressSink = std::function<void(InstallStage, std::uint64_t done, std::uint64_t total)>;

// One whole installation: manifest, download, verify, unpack, place, optional launch.
Result<void> run_install(const Settings& settings, TaskRunner& runner,
                         const ProgressSink& emit_progress, bool launch);

}  // namespace kelp::install
