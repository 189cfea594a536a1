#pragma once
// Unpacking the verified archive (gzip-compressed tar) into the run's own temporary directory.

#include <cstdint>
#include <filesystem>
#include <span>

#include "install/archive_buffer.hpp"
#include "lib/command.hpp"
#include "lib/error.hpp"

namespace kelp::install {

// $TMPDIR (taken unchanged, even empty) or "/tmp", joined with "kelp-studio-install-{pid}".
std::filesystem::path temp_install_dir();

// Removes a leftover of this process at `dir`, then creates `dir` afresh, private to the user,
// with any missing parents. Fails with the system's error text alone, also when something
// (a link included) appears at `dir` between the removal and the creation.
Result<void> prepare_temp_dir(const std::filesystem::path& dir);

// The unpacking job: streams the gzip-compressed tar in `archive` into `dir`, which exists.
// Leading "/" and "." components are dropped, entries with ".." skipped, nothing is written
// outside `dir`; permission bits (without set-ID and sticky bits) and times are applied.
// Errors: "unpack", then the reader's message and its cause.
Result<void> unpack_into(std::span<const std::uint8_t> archive, const std::filesystem::path& dir);

// Prepares temp_install_dir(), unpacks `archive` (freed by the job) there on the blocking pool,
// and checks that "Kelp Studio.app" is a directory at its top level. Returns the directory.
Result<std::filesystem::path> unpack_archive(TaskRunner& runner, ArchiveBuffer archive);

}  // namespace kelp::install
