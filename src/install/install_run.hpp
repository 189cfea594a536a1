#pragma once
// The install run: from the manifest to the placed bundle, with its progress events and its
// cancellation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/settings.hpp"
#include "install/left_over.hpp"

namespace kelp::install {

// `code_signature`: the staged copy's code signature is being checked (sent only when a team ID is
// configured); `quit`: a running Kelp Studio is being asked to quit (sent only when one was found).
enum class InstallStage { manifest, download, verify, install, code_signature, quit, done };

std::string_view stage_name(InstallStage stage);

// What the install stage is doing, where it tells: `unpack`, with `done` the bytes of the tar
// stream unpacked so far and `total` the archive's stated unpacked size (0 when it is not known
// or proved wrong); `copy`, copying into place, with `done` the bytes of the bundle's files found
// in the copy so far (read from outside a few times a second) and `total` all of them.
enum class InstallStep { none, unpack, copy };

std::string_view step_name(InstallStep step);

// `done` and `total`: bytes of the download in stage download; what `step` says in stage
// install; 0 otherwise.
struct InstallProgress {
  InstallStage stage;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  InstallStep step = InstallStep::none;
};

// Called once per event; never fails the run.
using ProgressSink = std::function<void(const InstallProgress&)>;

// What a run that installed did besides, for the page's done screen.
struct InstallOutcome {
  bool launched = false;         // it started the installed app
  bool cancel_too_late = false;  // a cancel came after the swap had begun: the app was not started
  bool quit_for_update = false;  // a running Kelp Studio was asked to quit and has ended
  // An earlier bundle another user owns, which stays in the install folder (the one this run
  // replaced, else one another run left there).
  std::optional<LeftOver> left_over;
};

// One whole installation: manifest, download, verify, unpack, stage, swap, optional launch. The
// install folder is resolved once, after the manifest, and every later step keeps to it. Only one
// run at a time installs into a folder: a second one fails before its download with "another
// installation of Kelp Studio is running in {dir}; try again when it has finished". Only a
// complete app is swapped in (check_complete_app). A running Kelp Studio is asked to quit just
// before the swap, and the run waits for it as long as it takes. Until the swap begins, `cancel`
// stops the run at its next step boundary or sooner (the download, the unpacking, the copy tool,
// the code-signature check and the wait for the app all watch it); it then fails with
// "installation cancelled", having removed what it had put on disk. A cancel that comes later
// lets the install finish but keeps the app from being started. Blocks for as long as the run
// takes (the unpacking included, on this thread): call it on the blocking pool.
Result<InstallOutcome> run_install(const Settings& settings, const ProgressSink& emit_progress,
                                   bool launch, CancelToken& cancel);

}  // namespace kelp::install
