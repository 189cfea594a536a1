#include "install/placement.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "install/bundle_tree.hpp"
#include "install/copy_tool.hpp"
#include "install/preflight.hpp"
#include "install/run_layout.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

constexpr const char* REMOVE_PREVIOUS = "remove previous version (is Kelp Studio running?)";

std::string copy_failed(const fs::path& install_dir) {
  return "copying into " + path_text(install_dir) + " failed";
}

void remove_quietly(const fs::path& path) { (void)remove_tree(path); }

// The older way, for file systems that cannot exchange two paths: move the installed bundle aside,
// move the new one in, and move the old one back when the second step fails. A kill between the
// two steps leaves the old bundle aside, where the next run finds it and puts it back.
Result<std::optional<LeftOver>> swap_by_renames(const fs::path& staging,
                                                const fs::path& destination,
                                                const fs::path& previous,
                                                const fs::path& install_dir) {
  if (::rename(destination.c_str(), previous.c_str()) != 0)
    return fail(InstallerError::from_os(errno).context(REMOVE_PREVIOUS));
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    const int err = errno;
    (void)::rename(previous.c_str(), destination.c_str());
    return fail(InstallerError::from_os(err).context(copy_failed(install_dir)));
  }
  // A leftover of ours harms nothing (a later run removes it); another user's stays, and is told.
  return remove_unless_others(previous);
}

// Puts the checked copy at `destination` in one step: an exchange with the installed bundle
// (which then lies at `staging` and is removed), or, for a first install, a rename that never
// replaces what may have appeared meanwhile (another installer's first install).
Result<std::optional<LeftOver>> swap_into_place(const fs::path& staging,
                                                const fs::path& destination,
                                                const fs::path& previous,
                                                const fs::path& install_dir, bool first_install) {
  if (!first_install) {
    const int err = exchange_paths(staging, destination);
    if (refused_by_file_system(err))
      return swap_by_renames(staging, destination, previous, install_dir);
    // Removed meanwhile (by its user, or another installer's clean-up): a first install now.
    if (err == ENOENT) return swap_into_place(staging, destination, previous, install_dir, true);
    if (err != 0) return fail(InstallerError::from_os(err).context(REMOVE_PREVIOUS));
    return remove_unless_others(staging);  // the previous bundle, as swap_by_renames says
  }
  if (const int err = move_without_replacing(staging, destination); err == EEXIST) {
    return fail(path_text(destination) + " appeared while installing; try again");
  } else if (err != 0) {
    return fail(InstallerError::from_os(err).context(copy_failed(install_dir)));
  }
  return std::nullopt;
}

}  // namespace

StagedBundle::StagedBundle(const fs::path& install_dir, bool first_install)
    : install_dir_(install_dir),
      destination_(install_dir / release::BUNDLE_NAME),
      // Beside the installed bundle (same file system), so that swapping is a rename.
      path_(staging_path(install_dir, this_run())),
      previous_(previous_path(install_dir, this_run())),
      first_install_(first_install) {}

StagedBundle::StagedBundle(StagedBundle&& other) noexcept
    : install_dir_(std::move(other.install_dir_)),
      destination_(std::move(other.destination_)),
      path_(std::move(other.path_)),
      previous_(std::move(other.previous_)),
      first_install_(other.first_install_),
      owned_(std::exchange(other.owned_, false)) {}

StagedBundle::~StagedBundle() {
  if (owned_) remove_quietly(path_);
}

Result<StagedBundle> stage_bundle(const Settings& settings, const UnpackedBundle& unpacked,
                                  const fs::path& install_dir, const StopToken& stop,
                                  const CopyProgress& progress) {
  std::error_code ec;
  if (!install_dir.empty()) {
    fs::create_directories(install_dir, ec);
    if (ec) return fail(cannot_create_install_dir(install_dir, ec.value()));
  }

  const fs::path source = unpacked.dir.path() / release::BUNDLE_NAME;
  const fs::path destination = install_dir / release::BUNDLE_NAME;
  // What is in the bundle's place and is not a folder (a plain file, a FIFO) is not ours to
  // replace: say so before copying anything. A symbolic link is replaced as a link; what it
  // points to stays.
  struct stat st {};
  const bool first_install = ::lstat(destination.c_str(), &st) != 0;
  if (!first_install && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(
        InstallerError::from_os(ENOTDIR).context(path_text(destination) + " is not an app bundle"));
  }
  StagedBundle staged(install_dir, first_install);
  remove_quietly(staged.path_);
  remove_quietly(staged.previous_);

  auto copied = [&] {
    CopyWatch watch(unpacked.bundle, staged.path_, progress);
    return run_copy_tool(settings, {source.string(), staged.path_.string()}, unpacked.dir.path(),
                         stop);
  }();
  if (!copied) return pass_on(std::move(copied));
  if (progress && copied->status.success())
    progress(staged_bytes(unpacked.bundle, staged.path_), file_bytes(unpacked.bundle));
  remove_quietly(unpacked.dir.path());  // the copy tool has run: the unpacked tree has served
  if (!copied->status.success())
    return fail(copy_failure(unpacked.bundle, install_dir,
                             with_installed_name(copied->standard_error, staged.path_)));
  // The copy must hold exactly what was unpacked: a layer that shortens a file and still reports
  // success would otherwise install a damaged app.
  auto placed = record_tree(staged.path_);
  std::optional<std::string> difference =
      placed ? first_difference(unpacked.bundle, *placed) : placed.error().full_message();
  if (difference) return fail(InstallerError::from_chain({copy_failed(install_dir), *difference}));
  return staged;
}

Result<std::optional<LeftOver>> swap_in(StagedBundle staged) {
  auto swapped = swap_into_place(staged.path_, staged.destination_, staged.previous_,
                                 staged.install_dir_, staged.first_install_);
  if (!swapped) return swapped;  // the staged copy goes with `staged`
  staged.owned_ = false;         // in place now
  return swapped;
}

void clear_quarantine(const Settings& settings, const fs::path& bundle) {
  (void)run_process(settings.tools.xattr, {"-dr", "com.apple.quarantine", bundle.string()});
}

}  // namespace kelp::install
