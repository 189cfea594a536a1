#include "install/preflight.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/platform.hpp"
#include "core/text.hpp"
#include "install/disk_name.hpp"
#include "install/run_mark.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

InstallerError cannot_write(const fs::path& dir, int err) {
  return InstallerError::from_os(err).context("cannot write to " + path_text(dir));
}

struct FreeSpace {
  dev_t device;
  std::uint64_t bytes;
  std::uint64_t block_size;
  std::optional<std::uint64_t> files;  // none where the file system has no fixed inode count
};

Result<FreeSpace> free_space(fs::path dir) {
  // A folder that is still to be made will be made on its nearest existing parent's file system.
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0 && dir.has_relative_path()) dir = dir.parent_path();
  DiskSpace space;
  if (const int err = disk_space(dir, space); err != 0) return fail_os(err);
  return FreeSpace{st.st_dev, space.free_bytes, space.block_size, space.free_files};
}

// "{need} needed, {free} available", with as many digits as tell the two apart.
std::string need_and_free(std::uint64_t need, std::uint64_t free) {
  const auto [need_text, free_text] = sizes_apart(need, free);
  return need_text + " needed, " + free_text + " available";
}

InstallerError no_room(const fs::path& dir, std::uint64_t need, std::uint64_t free) {
  return InstallerError(
      "not enough disk space in " + path_text(dir) + ": " + need_and_free(need, free),
      ErrorKind::no_space);
}

}  // namespace

InstallerError cannot_create_install_dir(const fs::path& install_dir, int err) {
  return InstallerError::from_os(err).context("cannot create the install folder " +
                                              path_text(install_dir));
}

Result<void> check_writable(const fs::path& install_dir) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return fail(cannot_create_install_dir(install_dir, ec.value()));
  // The run's own probe (its mark in the name): two installers never share one, and a killed
  // run's goes with its other leftovers.
  if (const int err = release::probe_write(install_dir, mark_text(this_run())); err != 0)
    return fail(cannot_write(install_dir, err));
  return {};
}

std::optional<std::uint64_t> gzip_stated_size(std::span<const std::uint8_t> archive) {
  if (archive.size() < 18) return std::nullopt;  // a gzip member is at least 18 bytes
  const auto* isize = archive.data() + archive.size() - 4;
  return std::uint64_t{isize[0]} | std::uint64_t{isize[1]} << 8 | std::uint64_t{isize[2]} << 16 |
         std::uint64_t{isize[3]} << 24;
}

std::uint64_t unpacked_lower_bound(std::span<const std::uint8_t> archive) {
  const std::uint64_t length = archive.size();
  const auto stated = gzip_stated_size(archive);
  if (!stated) return length;
  // Deflate stores what it cannot shrink in blocks of up to 65535 bytes with 5 bytes of framing
  // each, inside gzip's 18 at least: a true size is never below this much of the length (the
  // margin is generous), nor above deflate's largest ratio, 1032 to 1.
  const std::uint64_t floor = length - std::min<std::uint64_t>(length, length / 4096 + 64);
  const std::uint64_t ceiling = length * 1032 + 1024;
  if (*stated < floor || *stated > ceiling) return length;
  return *stated;
}

Result<void> check_disk_space(std::uint64_t unpacked_bytes, const fs::path& temp_base,
                              const fs::path& install_dir) {
  auto temp = free_space(temp_base);
  auto install = free_space(install_dir);
  // A folder whose space cannot be told is left to the writes, which are all checked.
  if (temp && install && temp->device == install->device) {
    if (temp->bytes < 2 * unpacked_bytes)
      return fail(no_room(install_dir, 2 * unpacked_bytes, temp->bytes));
    return {};
  }
  // A temporary folder is seldom one the user knows (/var/folders/… on a Mac): its disk is named.
  if (temp && temp->bytes < unpacked_bytes)
    return fail(InstallerError("not enough disk space in the temporary folder " +
                                   path_text(temp_base) + " on the disk " + disk_name(temp_base) +
                                   ": " + need_and_free(unpacked_bytes, temp->bytes),
                               ErrorKind::no_space));
  if (install && install->bytes < unpacked_bytes)
    return fail(no_room(install_dir, unpacked_bytes, install->bytes));
  return {};
}

std::uint64_t space_needed(const TreeRecord& bundle, std::uint64_t block_size) {
  const std::uint64_t block = std::max<std::uint64_t>(block_size, 1);
  std::uint64_t bytes = block;  // the bundle folder
  for (const auto& [path, entry] : bundle) {
    if (entry.kind == TreeEntry::Kind::file)
      bytes += entry.size / block * block + (entry.size % block != 0 ? block : 0);
    else
      bytes += block;
  }
  return bytes;
}

Result<void> check_room_for_copy(const TreeRecord& bundle, const fs::path& install_dir) {
  auto space = free_space(install_dir);
  if (!space) return {};  // left to the copy, whose failure is checked
  const std::uint64_t bytes = space_needed(bundle, space->block_size);
  if (space->bytes < bytes) return fail(no_room(install_dir, bytes, space->bytes));
  const std::uint64_t files = bundle.size() + 1;
  if (space->files && *space->files < files) {
    return fail(InstallerError("not enough disk space in " + path_text(install_dir) + ": " +
                                   std::to_string(files) + " files needed, " +
                                   std::to_string(*space->files) + " available",
                               ErrorKind::no_space));
  }
  return {};
}

InstallerError copy_failure(const TreeRecord& bundle, const fs::path& install_dir,
                            std::string_view tool_errors) {
  if (auto room = check_room_for_copy(bundle, install_dir); !room) return std::move(room.error());
  const std::string failed = "copying into " + path_text(install_dir) + " failed";
  std::string cause = last_nonblank_line(tool_errors);
  if (cause.empty()) return InstallerError(failed);
  return InstallerError::from_chain({failed, std::move(cause)});
}

std::string size_text(std::uint64_t bytes, int extra_digits) {
  constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB;
  if (bytes < KB) return std::to_string(bytes) + " bytes";
  // Whole units of 10^-digits rounded half up in integers, as the page rounds: KB have no
  // decimals, MB one, GB two, before the extra ones. GB are counted from whole KB.
  const char* unit = bytes < MB ? "KB" : bytes < GB ? "MB" : "GB";
  const int digits = (bytes < MB ? 0 : bytes < GB ? 1 : 2) + extra_digits;
  const std::uint64_t amount = bytes < GB ? bytes : bytes / KB;
  const std::uint64_t per_unit = bytes < MB ? KB : MB;
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  if (amount > (UINT64_MAX - per_unit) / scale) return std::to_string(bytes) + " bytes";
  const std::uint64_t scaled = (amount * scale + per_unit / 2) / per_unit;
  std::string text = std::to_string(scaled / scale);
  if (digits > 0) {
    std::string decimals = std::to_string(scaled % scale);
    text += "." + std::string(static_cast<std::size_t>(digits) - decimals.size(), '0') + decimals;
  }
  return text + " " + unit;
}

std::pair<std::string, std::string> sizes_apart(std::uint64_t need, std::uint64_t free) {
  // Rounding keeps the order, so at worst the two read alike; three more digits, then bytes.
  for (int extra = 0; extra <= 3; ++extra) {
    std::pair<std::string, std::string> texts{size_text(need, extra), size_text(free, extra)};
    if (texts.first != texts.second || need == free) return texts;
  }
  return {std::to_string(need) + " bytes", std::to_string(free) + " bytes"};
}

}  // namespace kelp::install
