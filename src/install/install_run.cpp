#include "install/install_run.hpp"

#include <filesystem>
#include <string>

#include "http/http_client.hpp"
#include "install/app_check.hpp"
#include "install/code_signature.hpp"
#include "install/copy_progress.hpp"
#include "install/download.hpp"
#include "install/install_lock.hpp"
#include "install/launch.hpp"
#include "install/leftovers.hpp"
#include "install/placement.hpp"
#include "install/preflight.hpp"
#include "install/run_mark.hpp"
#include "install/signature.hpp"
#include "install/temp_dir.hpp"
#include "install/unpack.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/running_app.hpp"

namespace fs = std::filesystem;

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
    case InstallStage::code_signature:
      return "code_signature";
    case InstallStage::quit:
      return "quit";
    case InstallStage::done:
      return "done";
  }
  return "";
}

std::string_view step_name(InstallStep step) {
  switch (step) {
    case InstallStep::none:
      return "";
    case InstallStep::unpack:
      return "unpack";
    case InstallStep::copy:
      return "copy";
  }
  return "";
}

namespace {

// This build's entry of a freshly fetched manifest (release::chosen_platform_key); the rest of
// the manifest is dropped.
Result<release::PlatformAsset> this_systems_asset(const Settings& settings, const StopToken& stop) {
  auto manifest = release::fetch_manifest(settings, stop);
  if (!manifest) return pass_on(std::move(manifest));
  const auto key = release::chosen_platform_key(*manifest, settings);
  if (!key) return fail("no build for " + settings.platform_key);
  return std::move(manifest->platforms.at(*key));
}

// Downloads with a client of its own, which is released as soon as the body is in.
Result<ArchiveBuffer> download(const Settings& settings, const std::string& url,
                               const fs::path& install_dir, const ProgressSink& emit_progress,
                               ArchiveVerifier& verifier, const StopToken& stop) {
  auto client = http::http_client(settings);
  if (!client) return pass_on(std::move(client));
  // An announced length is a lower bound of the unpacked size: room for it is known now, before
  // the download, not after it.
  auto room_for = [&](std::uint64_t length) {
    return check_disk_space(length, temp_base(), install_dir);
  };
  return download_archive(
      *client, url, stop,
      [&](std::uint64_t done, std::uint64_t total) {
        emit_progress({InstallStage::download, done, total});
      },
      [&](std::span<const std::uint8_t> piece) { verifier.update(piece); }, RESUME_DELAYS,
      MAX_DOWNLOAD_BYTES, room_for);
}

// The archive, downloaded and checked against the signature. The signature text is known before
// the download starts, so the digest is computed while the pieces arrive; failures are still
// reported in order: the download's, then the check's.
Result<ArchiveBuffer> download_verified(const Settings& settings,
                                        const release::PlatformAsset& asset,
                                        const fs::path& install_dir,
                                        const ProgressSink& emit_progress, CancelToken& cancel) {
  ArchiveVerifier verifier(settings.public_key, asset.signature);
  auto archive =
      download(settings, asset.url, install_dir, emit_progress, verifier, cancel.stop_token());
  if (!archive) return pass_on(std::move(archive));
  if (cancel.requested()) return fail(InstallerError::cancelled());
  emit_progress({InstallStage::verify});
  if (auto verified = verifier.finish(archive->bytes()); !verified)
    return pass_on(std::move(verified));
  return archive;
}

// The archive unpacked into the temporary folder, with room checked before and after, and its
// progress told against the stated size.
Result<UnpackedBundle> unpack_with_room(ArchiveBuffer archive, const fs::path& install_dir,
                                        const ProgressSink& emit_progress, const StopToken& stop) {
  if (auto room = check_disk_space(unpacked_lower_bound(archive.bytes()), temp_base(), install_dir);
      !room)
    return pass_on(std::move(room));
  const auto size = gzip_stated_size(archive.bytes());
  // The stated size is the unpacked size modulo 4 GiB: once the count passes it, it is no total.
  std::uint64_t total = size.value_or(0);
  emit_progress({InstallStage::install, 0, total, InstallStep::unpack});
  const auto told = [&](std::uint64_t inflated) {
    if (inflated > total) total = 0;
    emit_progress({InstallStage::install, inflated, total, InstallStep::unpack});
  };
  auto unpacked = unpack_archive(std::move(archive), stop, told);
  if (!unpacked) return unpacked;
  if (auto room = check_room_for_copy(unpacked->bundle, install_dir); !room)
    return pass_on(std::move(room));
  return unpacked;
}

Result<InstallOutcome> run_steps(const Settings& settings, const ProgressSink& emit_progress,
                                 bool launch, CancelToken& cancel) {
  const auto cancelled = [] { return fail(InstallerError::cancelled()); };
  emit_progress({InstallStage::manifest});
  auto asset = this_systems_asset(settings, cancel.stop_token());
  if (!asset) return pass_on(std::move(asset));
  if (cancel.requested()) return cancelled();
  // From here a failure belongs to the download stage (the folder, the lock, the room).
  emit_progress({InstallStage::download});

  // Resolved once: every later step, the launch included, keeps to this folder whatever the
  // environment or the system folder say later. One that cannot be written is found out now,
  // not after the whole download (the resolution's own probe, where it made one, has shown it).
  const release::InstallFolder folder =
      release::resolve_install_folder(settings, mark_text(this_run()));
  const fs::path& install_dir = folder.dir;
  if (!folder.probed_writable) {
    if (auto writable = check_writable(install_dir); !writable) return pass_on(std::move(writable));
  }
  // Held until the run ends: a second installer into this folder is refused before it downloads.
  auto lock = lock_install_dir(install_dir);
  if (!lock) return pass_on(std::move(lock));

  auto archive = download_verified(settings, *asset, install_dir, emit_progress, cancel);
  if (!archive) return pass_on(std::move(archive));
  if (cancel.requested()) return cancelled();

  emit_progress({InstallStage::install});
  // What killed runs left goes first, so that it counts neither against the room nor in the way;
  // what belongs to another user stays, and the done screen says so.
  const std::vector<LeftOver> others = clean_leftovers(install_dir, temp_base());
  auto unpacked =
      unpack_with_room(std::move(*archive), install_dir, emit_progress, cancel.stop_token());
  if (!unpacked) return pass_on(std::move(unpacked));
  emit_progress({InstallStage::install, 0, file_bytes(unpacked->bundle), InstallStep::copy});
  // Removes itself on every return below until it is swapped in.
  auto staged = stage_bundle(
      settings, *unpacked, install_dir, cancel.stop_token(),
      [&](std::uint64_t staged_so_far, std::uint64_t total) {
        emit_progress({InstallStage::install, staged_so_far, total, InstallStep::copy});
      });
  if (!staged) return pass_on(std::move(staged));
  // With a team ID the copy must carry its code signature. The check can take long, so the page
  // is told when it begins and when it has ended.
  if (!settings.signing_team_id.empty()) {
    emit_progress({InstallStage::code_signature});
    auto signature = check_code_signature(settings, staged->path(), cancel.stop_token());
    if (!signature) return pass_on(std::move(signature));
    emit_progress({InstallStage::install});
  }
  // What takes the installed bundle's place must be an app the system can open.
  if (auto app = check_complete_app(settings, staged->path()); !app) return pass_on(std::move(app));

  // The last steps before the swap: a running Kelp Studio must be gone (however long its user
  // takes), and from the commit on the run finishes whatever is asked.
  InstallOutcome outcome;
  auto quit = release::quit_running_app(staged->destination(), cancel.stop_token(), [&] {
    outcome.quit_for_update = true;
    emit_progress({InstallStage::quit});
  });
  if (!quit) return pass_on(std::move(quit));
  // The page drops its quit sentence while the swap runs.
  if (outcome.quit_for_update) emit_progress({InstallStage::install});
  if (!cancel.commit()) return cancelled();
  auto swapped = swap_in(std::move(*staged));
  if (!swapped) return pass_on(std::move(swapped));
  // The bundle it replaced when that stays, else one another user's run left.
  outcome.left_over = *swapped         ? *swapped
                      : others.empty() ? std::nullopt
                                       : std::optional(others[0]);
  clear_quarantine(settings, release::app_bundle_path(install_dir));

  emit_progress({InstallStage::done});
  // A cancel that came too late to stop the install still keeps the app from starting.
  if (launch && !cancel.late_requested()) {
    if (auto launched = launch_installed_app(settings, install_dir); !launched)
      return pass_on(std::move(launched));
    outcome.launched = true;
  }
  outcome.cancel_too_late = cancel.late_requested();
  return outcome;
}

}  // namespace

Result<InstallOutcome> run_install(const Settings& settings, const ProgressSink& emit_progress,
                                   bool launch, CancelToken& cancel) {
  auto done = run_steps(settings, emit_progress, launch, cancel);
  // A stopped step says so by its kind, under the context of where it stopped; the page is told
  // the stop alone. A step that failed in its own words while the stop was asked for (a tool
  // ended by a signal we sent) ended by the stop too.
  if (!done && (done.error().kind() == ErrorKind::cancelled || cancel.requested()))
    return fail(InstallerError::cancelled());
  return done;
}

}  // namespace kelp::install
