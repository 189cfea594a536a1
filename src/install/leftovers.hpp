#pragma once
// What runs that were killed left behind, cleared away when a later run or release_info starts.

#include <chrono>
#include <filesystem>

namespace kelp::install {

// How long a dead run's copy tool has to end after SIGTERM before it gets SIGKILL.
inline constexpr std::chrono::seconds WRITER_GRACE{2};

// Removes what runs of processes that no longer exist left behind: staging and set-aside copies
// of the bundle, write probes and a lock file that no run holds in `install_dir`, unpacked trees
// of ours in `temp_base`. When no bundle is installed and a set-aside copy is found, that copy is
// put back first. A copy tool of a dead run still writing into (or reading from) a folder is ended
// first (SIGTERM, SIGKILL after WRITER_GRACE); a folder that some live process still uses stays.
// Never touches what a live run owns. Failures are ignored: what cannot be removed now is tried
// again next time. `grace`: WRITER_GRACE (tests pass a shorter one).
void clean_leftovers(const std::filesystem::path& install_dir,
                     const std::filesystem::path& temp_base,
                     std::chrono::milliseconds grace = WRITER_GRACE);

}  // namespace kelp::install
