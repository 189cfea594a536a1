#pragma once
// What runs that died left behind, cleared away when a later run or release_info starts.

#include <chrono>
#include <filesystem>
#include <vector>

#include "install/left_over.hpp"

namespace kelp::install {

// How long a dead run's copy tool has to end after SIGTERM before it gets SIGKILL.
inline constexpr std::chrono::seconds WRITER_GRACE{2};

// Removes what dead runs left behind (run_gone on the mark in each name): staging and set-aside
// copies of the bundle and write probes (an earlier installer's unmarked one too) in `install_dir`,
// unpacked trees of ours in `temp_base`. The lock file stays (install_lock.hpp says why). When no
// bundle is installed and a set-aside copy is found, that copy is put back first. The copy tool a
// dead run recorded is ended first (end_recorded_tool; SIGTERM, SIGKILL after `grace`); no other
// process is signalled, whatever it has open or runs in there. Never touches what a live run made.
// Failures are ignored: what cannot be removed now is tried again next time, except a bundle that
// is another user's (remove_unless_others), which is left alone and returned.
std::vector<LeftOver> clean_leftovers(const std::filesystem::path& install_dir,
                                      const std::filesystem::path& temp_base,
                                      std::chrono::milliseconds grace = WRITER_GRACE);

}  // namespace kelp::install
