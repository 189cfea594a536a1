#pragma once
// Which disk a folder is on, for messages that send the user there to free space.

#include <filesystem>
#include <string>

namespace kelp::install {

// The mount point of the file system that holds `path` (or, when it does not exist yet, its
// nearest existing parent), links resolved, as text; the path's own text when none can be told.
// (A Mac's users know their disks by volume name rather than by mount point; that is for the
// macOS platform file to add.)
std::string disk_name(const std::filesystem::path& path);

}  // namespace kelp::install
