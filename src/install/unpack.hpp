#pragma once
// Unpacking the verified archive (gzip-compressed tar) into the run's own temporary directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "core/error.hpp"
#include "core/stop.hpp"
#include "install/archive_buffer.hpp"
#include "install/bundle_tree.hpp"
#include "install/temp_dir.hpp"

namespace kelp::install {

// Told the bytes of tar stream inflated so far, after each block the tar reader takes (at most
// one inflate block, about a mebibyte, apart).
using UnpackProgress = std::function<void(std::uint64_t inflated)>;

// When two entries whose paths differ only in case are refused: where `dir`'s file system would
// take them for one (ignores_case), or always (tests).
enum class CaseClash { where_case_is_ignored, always };

// The unpacking job: streams the gzip-compressed tar in `archive` into `dir`, which exists.
// Leading "/" and "." components are dropped, entries with ".." skipped, nothing is written
// outside `dir`; devices, FIFOs and sockets are skipped; permission bits (without set-ID and
// sticky bits) and times are applied. Returns the record of what was written, relative to `dir`.
// Errors: "unpack", then the reader's message and its cause (a failed write included), or
// "archive entries `{a}` and `{b}` differ only in case, which the file system of `{dir}` does
// not tell apart"; "installation cancelled" when `stop` is requested (seen between entries).
Result<TreeRecord> unpack_into(std::span<const std::uint8_t> archive,
                               const std::filesystem::path& dir, const StopToken& stop = {},
                               CaseClash case_clash = CaseClash::where_case_is_ignored,
                               const UnpackProgress& progress = {});

struct UnpackedBundle {
  TempFolder dir;     // the temporary directory holding "Kelp Studio.app", removed with this
  TreeRecord bundle;  // what was written inside "Kelp Studio.app", relative to it
};

// Prepares temp_install_dir() (make_temp_folder), unpacks `archive` there on the calling thread
// (a long job: call it off the event loop and the command workers), frees the archive, and checks
// that "Kelp Studio.app" is a real directory (not a link) at its top level. The directory's owner
// is the result, so it goes on any failure here or later.
Result<UnpackedBundle> unpack_archive(ArchiveBuffer archive, const StopToken& stop = {},
                                      const UnpackProgress& progress = {});

}  // namespace kelp::install
