#pragma once
// Putting the unpacked bundle in place of the installed one, in two steps: stage_bundle makes a
// checked copy beside the installed bundle, swap_in exchanges the two. Between them the install
// run does what must happen last before the swap (the running app quits, the run commits).

#include <filesystem>

#include "core/error.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"
#include "install/copy_progress.hpp"
#include "install/left_over.hpp"
#include "install/run_mark.hpp"
#include "install/unpack.hpp"

namespace kelp::install {

class StagedBundle;

// Copies the unpacked "Kelp Studio.app" with the copy tool into a staging path in `install_dir`
// (created with its parents), removes the temporary directory once the tool has run and checks that
// the copy holds exactly what was unpacked (its code signature is the install run's next step).
// `stop` ends the copy tool (the error then is the copy's). Errors: "cannot create the install
// folder {dir}" with the system's error;
// "{bundle} is not an app bundle" when something other than a folder or a link is in the bundle's
// place; the system's error text (copy tool not started); "copying into {install_dir} failed",
// with the first difference from what was unpacked or the system's error as cause where there is
// one. The bundle that was installed is never touched.
// `progress`, when set, is told the bytes staged while the copy tool runs (CopyWatch) and once
// more when it has succeeded.
Result<StagedBundle> stage_bundle(const Settings& settings, const UnpackedBundle& unpacked,
                                  const std::filesystem::path& install_dir,
                                  const StopToken& stop = {}, const CopyProgress& progress = {});

// Exchanges the staged copy with the installed bundle in one step (two renames where the file
// system cannot) and removes the old one; whatever fails, the bundle that was installed stays where
// it was and the staged copy is removed. The result: the old bundle when it is another user's and
// stays (remove_unless_others), else none. Errors: "remove previous version (is Kelp Studio
// running?)" with the system's error; "copying into {install_dir} failed" with the system's error;
// "{bundle} appeared while installing; try again" when another first install lands meanwhile.
Result<std::optional<LeftOver>> swap_in(StagedBundle staged);

// Removes the quarantine attribute from `bundle` with the xattr tool; its outcome is ignored.
void clear_quarantine(const Settings& settings, const std::filesystem::path& bundle);

// A checked copy of the new bundle beside the installed one, not yet in its place. It removes
// itself when it goes out of scope unless swap_in has put it in place: a run that ends between
// the steps (a failure, a cancel, an app that does not quit) leaves nothing staged.
class StagedBundle {
 public:
  StagedBundle(StagedBundle&& other) noexcept;
  StagedBundle(const StagedBundle&) = delete;
  StagedBundle& operator=(const StagedBundle&) = delete;
  StagedBundle& operator=(StagedBundle&&) = delete;
  ~StagedBundle();

  const std::filesystem::path& path() const { return path_; }
  // Where the bundle is installed: what the staged copy replaces.
  const std::filesystem::path& destination() const { return destination_; }

 private:
  friend Result<StagedBundle> stage_bundle(const Settings&, const UnpackedBundle&,
                                           const std::filesystem::path&, const StopToken&,
                                           const CopyProgress&);
  friend Result<std::optional<LeftOver>> swap_in(StagedBundle staged);
  StagedBundle(const std::filesystem::path& install_dir, bool first_install);

  std::filesystem::path install_dir_, destination_, path_, previous_;
  bool first_install_ = false;  // nothing was in the bundle's place when staging began
  bool owned_ = true;           // the staged copy is ours to remove
};

}  // namespace kelp::install
