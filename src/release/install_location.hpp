#pragma once
// Where Kelp Studio is installed and which version is there. None of these fail: each ends in
// a fallback or in "nothing installed"; those given only the settings work the folder out afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.hpp"

namespace kelp::release {

inline constexpr const char* INSTALL_DIR_VARIABLE = "KELP_STUDIO_INSTALLER_DIR";
inline constexpr const char* WRITE_PROBE_NAME = ".kelp-studio-write-test";
inline constexpr const char* BUNDLE_NAME = "Kelp Studio.app";
// The Info.plist key that holds the version shown as installed.
inline constexpr const char* VERSION_KEY = "CFBundleShortVersionString";

// The install folder as one install run or one release_info call resolves it, once, and then
// keeps to, whatever the environment or the system folder say later.
struct InstallFolder {
  std::filesystem::path dir;
  bool probed_writable = false;  // the resolution made (and removed) a probe file in `dir`
  // $HOME/Applications, taken because the system applications folder cannot be written to
  bool fallback = false;
};

// The write probe of the process whose mark is `mark` ("{pid}-{start}", install/run_mark.hpp):
// ".kelp-studio-write-test-{mark}", so that one a killed process left is known for a leftover.
std::string write_probe_name(std::string_view mark);

// Whether a file can be made in `dir`: the probe of `mark` is created there and removed again,
// never following a link or waiting on a FIFO at its name. 0, or the error number.
int probe_write(const std::filesystem::path& dir, std::string_view mark);

// KELP_STUDIO_INSTALLER_DIR when set (any bytes, empty included); else the system applications
// folder when the probe of `mark` (the caller's process) can be made there; else
// $HOME/Applications.
InstallFolder resolve_install_folder(const Settings& settings, std::string_view mark);

// resolve_install_folder().dir.
std::filesystem::path resolve_install_dir(const Settings& settings, std::string_view mark);

// "Kelp Studio.app" in `install_dir`.
std::filesystem::path app_bundle_path(const std::filesystem::path& install_dir);

// CFBundleShortVersionString of the bundle installed in `install_dir`, read with the plist tool,
// decoded lossily and trimmed; none when the tool cannot run or does not exit with code 0.
std::optional<std::string> read_installed_version(const Settings& settings,
                                                  const std::filesystem::path& install_dir);

}  // namespace kelp::release
