#pragma once
// Checks made before an install run writes anything: the install folder can be written and
// there is room for the unpacked bundle and its copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "install/bundle_tree.hpp"

namespace kelp::install {

// Creates `install_dir` (with its parents) and creates and removes a probe entry in it, never
// following a link. Errors: "cannot create the install folder {dir}" or "cannot write to {dir}",
// then the system's error text.
Result<void> check_writable(const std::filesystem::path& install_dir);

// "cannot create the install folder {dir}" above the system's error `err`.
InstallerError cannot_create_install_dir(const std::filesystem::path& install_dir, int err);

// The uncompressed size that the gzip trailer states (the last member's size modulo 4 GiB); none
// when the archive is too short to hold a trailer.
std::optional<std::uint64_t> gzip_stated_size(std::span<const std::uint8_t> archive);

// The least the archive can unpack to, for the room check before unpacking: the stated size where
// it can be the true one, else the archive's own length (a size that wrapped, or a trailer no
// deflate stream of this length could have).
std::uint64_t unpacked_lower_bound(std::span<const std::uint8_t> archive);

// Room for `unpacked_bytes` in the temporary folder and again in the install folder's file system
// (twice where both are one file system). Error: "not enough disk space in {dir}: {need} needed,
// {free} available"; for the temporary folder alone "not enough disk space in the temporary
// folder {dir} on the disk {disk}: …" (disk_name). A folder that does not exist yet is judged by
// its nearest existing parent.
Result<void> check_disk_space(std::uint64_t unpacked_bytes, const std::filesystem::path& temp_base,
                              const std::filesystem::path& install_dir);

// The bytes a copy of `bundle` takes on a file system that allocates in blocks of `block_size`:
// each file's size rounded up to whole blocks, and one block for each folder and link and for
// the bundle folder itself. (ext4 and HFS+ give a folder at least one block, and a link whose
// target does not fit in its inode one more; APFS keeps both in its tree, which grows with every
// entry; the block per entry covers each of them, whose free inodes are checked apart.)
std::uint64_t space_needed(const TreeRecord& bundle, std::uint64_t block_size);

// Room for the copy of an unpacked bundle (`bundle`, what was written inside it) in the install
// folder's file system, where the unpacked tree already holds its own share: space_needed() at
// that file system's block size, and an inode for every entry and the bundle folder itself (where
// the file system counts them). Errors: "not enough disk space in {dir}: {need} needed, {free}
// available", in bytes or as "{n} files needed, {m} available".
Result<void> check_room_for_copy(const TreeRecord& bundle,
                                 const std::filesystem::path& install_dir);

// The error of a copy of `bundle` into `install_dir` that failed, built once its partial copy is
// gone: the not-enough-space error of check_room_for_copy when the folder's disk now has less
// room than the copy needs (it ran out, whatever the tool said), else "copying into {dir}
// failed" with the last line of `tool_errors` (the tool's standard error) as its cause, when it
// printed one.
InstallerError copy_failure(const TreeRecord& bundle, const std::filesystem::path& install_dir,
                            std::string_view tool_errors);

// "312.4 MB": megabytes of 1048576 bytes with one decimal place, ties up, as the progress
// screen counts them; "999 bytes", "12 KB" and "2.33 GB" below and above; `extra_digits` more
// decimal places than that.
std::string size_text(std::uint64_t bytes, int extra_digits = 0);

// size_text of `need` and of `free` (a refusal's two figures), with more digits where they would
// read alike, and in bytes where even three more do not tell them apart.
std::pair<std::string, std::string> sizes_apart(std::uint64_t need, std::uint64_t free);

}  // namespace kelp::install
