#pragma once
// The few file-system calls whose form differs between operating systems. Each returns 0 on
// success or the error number.

#include <filesystem>

namespace kelp {

// Swaps what the two paths name in one step; both must exist on one file system. EINVAL,
// ENOSYS or ENOTSUP when the file system cannot do it.
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to`, failing with EEXIST when something is at `to` already. EINVAL,
// ENOSYS or ENOTSUP when the file system cannot refuse the replacement in the same step.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelp
