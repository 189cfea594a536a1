#include "install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/c_handle.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "install/inflate_pipeline.hpp"
#include "install/temp_dir.hpp"
#include "install/written_tree.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

// What libarchive reads from: the inflated stream, and the stream's own error when it fails
// (libarchive only learns that the read failed).
struct TarSource {
  TarSource(std::span<const std::uint8_t> archive, const UnpackProgress& progress)
      : gzip(archive), progress(progress) {}
  InflatePipeline gzip;
  std::optional<InstallerError> error;
  const UnpackProgress& progress;
  std::uint64_t inflated = 0;
};

// Progress is only told: a listener that fails does not fail the unpacking.
void tell_progress(TarSource& source) {
  if (!source.progress) return;
  try {
    source.progress(source.inflated);
  } catch (const std::exception&) {
  }
}

la_ssize_t read_tar_block(struct archive* a, void* client, const void** buffer) {
  auto* source = static_cast<TarSource*>(client);
  try {
    auto block = source->gzip.next();
    if (!block) {
      source->error = block.error();
      archive_set_error(a, EINVAL, "%s", block.error().full_message().c_str());
      return ARCHIVE_FATAL;
    }
    *buffer = block->data();
    source->inflated += block->size();
    tell_progress(*source);
    return static_cast<la_ssize_t>(block->size());
  } catch (const std::exception& e) {  // nothing may unwind through libarchive
    source->error = InstallerError(e.what());
    archive_set_error(a, ENOMEM, "%s", e.what());
    return ARCHIVE_FATAL;
  }
}

using ReadArchive = CHandle<struct archive, archive_read_free>;
using WriteArchive = CHandle<struct archive, archive_write_free>;

std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

InstallerError iterate_error(struct archive* reader, const TarSource& source) {
  if (source.error)
    return source.error->context("failed to iterate over archive").context("unpack");
  return InstallerError::from_chain(
      {"unpack", "failed to iterate over archive", archive_text(reader)});
}

// The writer's message, then the system's error text when the writer names an error number.
// EINVAL and EILSEQ (EFTYPE on macOS) are also the numbers libarchive gives its own misuse and
// format errors, whose message says more than the number.
std::vector<std::string> writer_causes(struct archive* writer) {
  std::vector<std::string> causes{archive_text(writer)};
  const int err = archive_errno(writer);
  bool own_error = err == EINVAL || err == EILSEQ;
#ifdef EFTYPE
  own_error = own_error || err == EFTYPE;
#endif
  if (err > 0 && !own_error) causes.push_back(os_error_text(err));
  return causes;
}

InstallerError entry_error(struct archive* writer, const std::string& entry, const fs::path& dir) {
  std::vector<std::string> levels{
      "unpack", "failed to unpack `" + lossy_utf8(entry) + "` into `" + path_text(dir) + "`"};
  for (auto& cause : writer_causes(writer)) levels.push_back(std::move(cause));
  return InstallerError::from_chain(std::move(levels));
}

// The entry's path with "/" and "." components dropped, or none when it has a ".." component.
std::optional<std::string> inside_path(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view rest(raw);
  std::string out;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Refuses entries that a directory on their way, a symbolic link leading out of the root, would
// carry outside. The last parent found clean is not looked at again until a link is written.
class OutsideCheck {
 public:
  explicit OutsideCheck(const std::string& root) : root_(root) {}

  bool leads_outside(const std::string& relative) {
    const auto slash = relative.rfind('/');
    const std::string parent =
        slash == std::string::npos ? std::string() : relative.substr(0, slash);
    if (parent == checked_parent_ && !parent.empty()) return false;
    if (link_on_the_way(relative)) return true;
    checked_parent_ = parent;
    return false;
  }
  // A new link may change what a checked directory leads to.
  void link_written() { checked_parent_.clear(); }

 private:
  // True when a directory on the way to `relative` is a symbolic link that leads out of the root.
  bool link_on_the_way(const std::string& relative) const {
    std::string current = root_;
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
         start = slash + 1) {
      current += '/';
      current.append(relative, start, slash - start);
      struct stat st;
      if (::lstat(current.c_str(), &st) != 0) return false;  // missing: it will be a directory
      if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(current.c_str(), resolved)) return true;
        std::string_view r(resolved);
        return !(r == root_ || (r.starts_with(root_) && r[root_.size()] == '/'));
      }
    }
    return false;
  }

  const std::string& root_;
  std::string checked_parent_;
};

// Copies one entry's data from the reader to the writer.
Result<void> copy_data(struct archive* reader, struct archive* writer, const TarSource& source,
                       const std::string& entry, const fs::path& dir) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(iterate_error(reader, source));
    // A failed write (a full disk, a file size limit) is only ARCHIVE_WARN ("Write failed"):
    // anything but ARCHIVE_OK leaves the file short.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return fail(entry_error(writer, entry, dir));
    }
  }
}

// Only directories, regular files and symbolic links belong in an app bundle.
bool is_bundle_content(mode_t type) {
  return type == AE_IFDIR || type == AE_IFREG || type == AE_IFLNK;
}

// The part of the unpacked tree inside the bundle, relative to it. The bundle must be a real
// directory at the top level: a link there would make the install path lead elsewhere.
Result<TreeRecord> bundle_record(TreeRecord tree) {
  const std::string name(release::BUNDLE_NAME);
  auto top = tree.find(name);
  if (top == tree.end() || top->second.kind != TreeEntry::Kind::directory)
    return fail(name + " missing from the package");
  TreeRecord bundle;
  const std::string prefix = name + "/";
  for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.starts_with(prefix); ++it)
    bundle.emplace(it->first.substr(prefix.size()), std::move(it->second));
  return bundle;
}

// Where an entry goes, relative to the root, and the earlier entry it is a hard link to.
struct EntryPlace {
  std::string path;
  std::optional<std::string> hard_link;
};

// None for an entry that is left out: one with "..", the root itself, a device, FIFO or socket
// (recorded as skipped, with the hard links to it), or a hard link to something left out.
std::optional<EntryPlace> place_of(struct archive_entry* entry, WrittenTree& written) {
  auto path = inside_path(archive_entry_pathname(entry));
  if (!path || path->empty()) return std::nullopt;
  EntryPlace place{std::move(*path), std::nullopt};
  if (const char* link = archive_entry_hardlink(entry)) {
    place.hard_link = inside_path(link);
    if (!place.hard_link || place.hard_link->empty() || written.skipped(*place.hard_link))
      return std::nullopt;
  } else if (!is_bundle_content(archive_entry_filetype(entry))) {
    written.skip(place.path);  // devices, FIFOs and sockets have no place in an app bundle
    return std::nullopt;
  }
  return place;
}

InstallerError case_clash_error(const std::pair<std::string, std::string>& clash,
                                const fs::path& root) {
  return InstallerError::from_chain(
      {"unpack", "archive entries `" + lossy_utf8(clash.first) + "` and `" +
                     lossy_utf8(clash.second) +
                     "` differ only in case, which the file system of `" + path_text(root) +
                     "` does not tell apart"});
}

// The tar reader over `source` (macOS's "._name" folding off) and the disk writer with the
// safety flags.
struct Archives {
  ReadArchive reader;
  WriteArchive writer;
};

Result<Archives> open_archives(TarSource& source) {
  Archives a{ReadArchive(archive_read_new()), WriteArchive(archive_write_disk_new())};
  if (!a.reader || !a.writer) return fail(InstallerError::from_chain({"unpack", "out of memory"}));
  // macOS's libarchive folds "._name" entries into the metadata of "name" by default; a bundle
  // unpacks the same everywhere only with that off.
  if (archive_read_support_format_tar(a.reader.get()) != ARCHIVE_OK ||
      archive_read_set_format_option(a.reader.get(), "tar", "mac-ext", nullptr) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.reader.get());
    return fail(InstallerError::from_chain({"unpack", why ? why : "cannot set up the tar reader"}));
  }
  archive_write_disk_set_options(a.writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open(a.reader.get(), &source, nullptr, read_tar_block, nullptr) != ARCHIVE_OK)
    return fail(iterate_error(a.reader.get(), source));
  return a;
}

// Writes `entry` at its place under `root` (`root_text`, its text), data included.
Result<void> write_entry(Archives& a, const TarSource& source, struct archive_entry* entry,
                         const EntryPlace& place, const fs::path& root,
                         const std::string& root_text) {
  archive_entry_set_pathname(entry, (root_text + "/" + place.path).c_str());
  if (place.hard_link)
    archive_entry_set_hardlink(entry, (root_text + "/" + *place.hard_link).c_str());
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-ID or sticky bits

  // Every status but ARCHIVE_OK is a failure: archive_write_disk reports what it could not do
  // to the entry (its data, mode or time) as ARCHIVE_WARN, and we apply nothing optional.
  if (archive_write_header(a.writer.get(), entry) != ARCHIVE_OK)
    return fail(entry_error(a.writer.get(), place.path, root));
  if (archive_entry_size(entry) > 0) {
    if (auto copied = copy_data(a.reader.get(), a.writer.get(), source, place.path, root); !copied)
      return copied;
  }
  if (archive_write_finish_entry(a.writer.get()) != ARCHIVE_OK)
    return fail(entry_error(a.writer.get(), place.path, root));
  return {};
}

// The tar reader stops at its end marker; the gzip stream is read to its end for its trailer.
// What it reads counts as inflated, so that the count ends at the stream's stated size.
Result<void> read_to_gzip_end(TarSource& source) {
  for (;;) {
    auto rest = source.gzip.next();
    if (!rest)
      return fail(rest.error().context("failed to iterate over archive").context("unpack"));
    if (rest->empty()) return {};
    source.inflated += rest->size();
    tell_progress(source);
  }
}

// Directories get their own permissions and times now, deepest first.
Result<void> finish_directories(struct archive* writer, const fs::path& root) {
  if (archive_write_close(writer) == ARCHIVE_OK) return {};
  std::vector<std::string> levels{
      "unpack", "failed to set permissions or times in `" + path_text(root) + "`"};
  for (auto& cause : writer_causes(writer)) levels.push_back(std::move(cause));
  return fail(InstallerError::from_chain(std::move(levels)));
}

}  // namespace

Result<TreeRecord> unpack_into(std::span<const std::uint8_t> archive, const fs::path& dir,
                               const StopToken& stop, CaseClash case_clash,
                               const UnpackProgress& progress) {
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);  // libarchive refuses any link on the path
  if (ec) return fail(InstallerError::from_os(ec.value()).context("unpack"));
  TarSource source(archive, progress);
  auto archives = open_archives(source);
  if (!archives) return pass_on(std::move(archives));

  const std::string& root_text = root.native();
  OutsideCheck outside(root_text);
  WrittenTree written;
  // Where names differ only in case name one file, the second entry would land on the first
  // while the record counted two.
  std::optional<CaseFoldedPaths> folded;
  if (case_clash == CaseClash::always || ignores_case(root)) folded.emplace();
  for (;;) {
    if (stop.stop_requested()) return fail(InstallerError::cancelled());
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(archives->reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(iterate_error(archives->reader.get(), source));

    auto place = place_of(entry, written);
    if (!place) continue;
    if (folded) {
      if (auto clash = folded->add(place->path)) return fail(case_clash_error(*clash, root));
    }
    if (outside.leads_outside(place->path)) {
      return fail(InstallerError::from_chain(
          {"unpack", "trying to unpack outside of destination path: " + path_text(root)}));
    }
    if (archive_entry_filetype(entry) == AE_IFLNK || place->hard_link) outside.link_written();
    if (auto wrote = write_entry(*archives, source, entry, *place, root, root_text); !wrote)
      return pass_on(std::move(wrote));
    written.add(place->path, entry, place->hard_link);
  }
  if (auto end = read_to_gzip_end(source); !end) return pass_on(std::move(end));
  if (auto closed = finish_directories(archives->writer.get(), root); !closed)
    return pass_on(std::move(closed));
  return written.take();
}

Result<UnpackedBundle> unpack_archive(ArchiveBuffer archive, const StopToken& stop,
                                      const UnpackProgress& progress) {
  auto temp = make_temp_folder();
  if (!temp) return pass_on(std::move(temp));
  auto tree =
      unpack_into(archive.bytes(), temp->path(), stop, CaseClash::where_case_is_ignored, progress);
  archive.release();  // unpacked: the memory is the copy's now
  auto bundle = std::move(tree).and_then(bundle_record);
  if (!bundle) return pass_on(std::move(bundle));  // the folder goes with its owner
  return UnpackedBundle{std::move(*temp), std::move(*bundle)};
}

}  // namespace kelp::install
