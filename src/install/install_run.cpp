#include "install/install_run.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>

#include "http/http_client.hpp"
#include "install/app_check.hpp"
#include "install/download.hpp"
#include "install/install_lock.hpp"
#include "install/launch.hpp"
#include "install/leftovers.hpp"
#include "install/placement.hpp"
#include "install/preflight.hpp"
#include "install/signature.hpp"
#include "install/temp_dir.hpp"
#include "install/unpack.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/running_app.hpp"

namespace kelp::install {

std::string_view stage_name(InstallStage stage) {
  switch (stage) {
    case InstallStage::manifest:
      return "manifest";
    case InstallStage::download:
      return "download";
    case InstallStage::verify:
      return "verify";
    case InstallStage::install:
      return "install";
    case InstallStage::quit:
      return "quit";
    case InstallStage::done:
      return "done";
  }
  return "";
}

std::string to_json(const InstallProgress& p) {
  std::string out = "{\"stage\":\"";
  out += stage_name(p.stage);
  out += "\",\"done\":" + std::to_string(p.done) + ",\"total\":" + std::to_string(p.total) + "}";
  return out;
}

std::string to_json(const InstallOutcome& o) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("{\"launched\":") + flag(o.launched) +
         ",\"cancel_too_late\":" + flag(o.cancel_too_late) +
         ",\"quit_for_update\":" + flag(o.quit_for_update) + "}";
}

namespace {

// The darwin-x86_64 entry of a freshly fetched manifest; the rest of the manifest is dropped.
Result<release::PlatformAsset> this_systems_asset(const Settings& settings) {
  auto manifest = release::fetch_manifest(settings);
  if (!manifest) return pass_on(std::move(manifest));
  auto entry = manifest->platforms.find(settings.platform_key);
  if (entry == manifest->platforms.end()) return fail("no build for " + settings.platform_key);
  return std::move(entry->second);
}

// Downloads with a client of its own, which is released as soon as the body is in.
Result<ArchiveBuffer> download(const Settings& settings, const std::string& url,
                               const ProgressSink& emit_progress, ArchiveVerifier& verifier,
                               const StopToken& stop) {
  auto client = release::http_client(settings);
  if (!client) return pass_on(std::move(client));
  client->stop_on(stop);
  // An announced length is a lower bound of the unpacked size: room for it is known now, before
  // the download, not after it.
  auto room_for = [&](std::uint64_t length) {
    return check_disk_space(length, temp_base(), release::resolve_install_dir(settings));
  };
  return download_archive(
      *client, url,
      [&](std::uint64_t done, std::uint64_t total) {
        emit_progress(InstallStage::download, done, total);
      },
      [&](std::span<const std::uint8_t> piece) { verifier.update(piece); }, RESUME_DELAYS,
      MAX_DOWNLOAD_BYTES, room_for);
}

// The step just before the swap: the staged copy must be an app, a running Kelp Studio must be
// gone, and from here on the run finishes whatever is asked. `quit_asked` tells whether one was
// asked to quit.
Result<void> ready_to_swap(const Settings& settings, const ProgressSink& emit_progress,
                           CancelToken& cancel, const std::filesystem::path& installed,
                           bool& quit_asked) {
  const auto staged = staging_path(installed.parent_path(), ::getpid());
  if (auto app = check_complete_app(settings, staged); !app) return app;
  auto quit = release::quit_running_app(installed, cancel.stop_token(), [&] {
    quit_asked = true;
    emit_progress(InstallStage::quit, 0, 0);
  });
  if (!quit) return quit;
  // The page drops its quit sentence while the swap runs.
  if (quit_asked) emit_progress(InstallStage::install, 0, 0);
  if (!cancel.commit()) return fail(std::string(CANCELLED_MESSAGE));
  return {};
}

Result<InstallOutcome> run_steps(const Settings& settings, TaskRunner& runner,
                                 const ProgressSink& emit_progress, bool launch,
                                 CancelToken& cancel) {
  const auto cancelled = [] { return fail(std::string(CANCELLED_MESSAGE)); };
  emit_progress(InstallStage::manifest, 0, 0);
  auto asset = this_systems_asset(settings);
  if (!asset) return pass_on(std::move(asset));
  if (cancel.requested()) return cancelled();
  // From here a failure belongs to the download stage (the folder, the lock, the room).
  emit_progress(InstallStage::download, 0, 0);
  // A folder that cannot be written is found out now, not after the whole download.
  if (auto writable = check_writable(release::resolve_install_dir(settings)); !writable)
    return pass_on(std::move(writable));
  // Held until the run ends: a second installer into this folder is refused before it downloads.
  auto lock = lock_install_dir(release::resolve_install_dir(settings));
  if (!lock) return pass_on(std::move(lock));

  // The signature text is known before the download starts, so the digest is computed while
  // the pieces arrive; failures are still reported in order: the download's, then the check's.
  ArchiveVerifier verifier(settings.public_key, asset->signature);
  auto archive = download(settings, asset->url, emit_progress, verifier, cancel.stop_token());
  if (!archive) return pass_on(std::move(archive));
  if (cancel.requested()) return cancelled();
  emit_progress(InstallStage::verify, 0, 0);
  if (auto verified = verifier.finish(archive->bytes()); !verified)
    return pass_on(std::move(verified));
  if (cancel.requested()) return cancelled();

  emit_progress(InstallStage::install, 0, 0);
  const auto install_dir = release::resolve_install_dir(settings);
  clean_leftovers(install_dir, temp_base());
  if (auto size = gzip_stated_size(archive->bytes())) {
    if (auto room = check_disk_space(*size, temp_base(), install_dir); !room)
      return pass_on(std::move(room));
  }
  auto unpacked = unpack_archive(runner, std::move(*archive), cancel.stop_token());
  if (!unpacked) return pass_on(std::move(unpacked));
  if (auto room = check_room_for_copy(unpacked->bundle, install_dir); !room)
    return pass_on(std::move(room));
  InstallOutcome outcome;
  const PlacementControl control{cancel.stop_token(), [&](const std::filesystem::path& installed) {
                                   return ready_to_swap(settings, emit_progress, cancel, installed,
                                                        outcome.quit_for_update);
                                 }};
  if (auto placed = place_bundle(settings, *unpacked, control); !placed)
    return pass_on(std::move(placed));

  emit_progress(InstallStage::done, 0, 0);
  // A cancel that came too late to stop the install still keeps the app from starting.
  if (launch && !cancel.late_requested()) {
    if (auto launched = launch_installed_app(settings); !launched)
      return pass_on(std::move(launched));
    outcome.launched = true;
  }
  outcome.cancel_too_late = cancel.late_requested();
  return outcome;
}

}  // namespace

Result<InstallOutcome> run_install(const Settings& settings, TaskRunner& runner,
                                   const ProgressSink& emit_progress, bool launch,
                                   CancelToken& cancel) {
  auto done = run_steps(settings, runner, emit_progress, launch, cancel);
  // A step that a stop cut short fails in its own words (a killed copy, a stopped transfer);
  // the run says why it ended.
  if (!done && cancel.requested()) return fail(std::string(CANCELLED_MESSAGE));
  return done;
}

}  // namespace kelp::install
