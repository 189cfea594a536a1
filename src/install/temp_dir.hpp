#pragma once
// The install run's own temporary directory, where the archive is unpacked.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kelp::install {

inline constexpr std::string_view TEMP_DIR_PREFIX = "kelp-studio-install-";

// temp_base() joined with "kelp-studio-install-{mark_text(this_run())}".
std::filesystem::path temp_install_dir();
// The user's temporary folder (user_temp_dir()): $TMPDIR (taken unchanged, even empty), the
// per-user folder on macOS, or "/tmp".
std::filesystem::path temp_base();

// The one owner of a run's temporary directory: whatever way the run ends, the directory goes
// with everything in it when its owner does. Removing it sooner (remove_now) is allowed.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  TempFolder(TempFolder&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove_now(); }

  const std::filesystem::path& path() const { return dir_; }
  // Removes the directory now; later calls do nothing.
  void remove_now();

 private:
  std::filesystem::path dir_;
};

// Removes a leftover of this process at temp_install_dir(), then creates it afresh, private to
// the user, with any missing parents, and hands it to its owner. Error: "cannot use the
// temporary folder {temp_base()}", then the system's error text; also when something (a link
// included) appears at the path between the removal and the creation.
Result<TempFolder> make_temp_folder();

}  // namespace kelp::install
