#pragma once
// The install run: from the manifest to the placed bundle, with its progress events and its
// cancellation.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/cancel.hpp"
#include "core/command.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"

namespace kelp::install {

// `quit`: a running Kelp Studio is being asked to quit (sent only when one was found).
enum class InstallStage { manifest, download, verify, install, quit, done };

std::string_view stage_name(InstallStage stage);

struct InstallProgress {
  InstallStage stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Called once per event; never fails the run.
using ProgressSink = std::function<void(InstallStage, std::uint64_t done, std::uint64_t total)>;

// One whole installation: manifest, download, verify, unpack, stage, swap, optional launch. The
// install folder is resolved once, after the manifest, and every later step keeps to it. A
// running Kelp Studio is asked to quit just before the swap. Until the swap begins, `cancel` stops
// the run at its next step boundary or sooner (the download, the unpacking, the copy tool and the
// wait for the app all watch it); it then fails with "installation cancelled", having removed
// what it had put on disk.
Result<void> run_install(const Settings& settings, TaskRunner& runner,
                         const ProgressSink& emit_progress, bool launch, CancelToken& cancel);

}  // namespace kelp::install
