/*
 * Builds tar and gzip data in memory, some of it damaged or hostile on purpose, unpacks it into
 * temporary folders and checks the resulting tree, the error text and the surroundings. Archives
 * go from a list of entries through libarchive to tar bytes, then through zlib to gzip, and reach
 * the code under test as a view of a string that must outlive the call. The fixture tests put a
 * folder with a known file beside the destination and look afterwards whether it changed. Other
 * tests drive the inflating pipeline and the case check on their own, and the last group runs the
 * whole step with TMPDIR pointed at a private folder.
 */
#include "install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/run_mark.hpp"
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev; <sys/types.h> has it elsewhere
#endif
#include <sys/wait.h>
#include <zlib.h>

#include <fstream>

#include "core/platform.hpp"
#include "install/inflate_pipeline.hpp"
#include "install/temp_dir.hpp"
#include "install/written_tree.hpp"
#include "os_error.hpp"
#include "server_process.hpp"
#include "small_disk.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A view, not a copy: the string must live as long as the span is read. A temporary passed inside
// a call is enough for that call, but a pipeline that reads later needs a named string.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// lstat judges a symbolic link itself, not its target. The mask 07777 keeps the setuid, setgid and
// sticky bits, so a test can see that they were dropped.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Compresses in one call: the output is sized from deflateBound, so Z_FINISH can reach
// Z_STREAM_END without a loop. Adding 16 to the window bits makes zlib write a gzip header and
// trailer instead of its own. The input length must fit in uInt.
std::string gzip(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case; without this cut, zero bytes would follow the gzip
  // trailer.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One archive entry, written with libarchive exactly as given (hostile paths included).
struct Entry {
  // Goes into the header as it stands, so `..` parts, a leading slash and repeated `./` reach the
  // unpacker.
  std::string path;
  char type =
      'f';  // f file, d directory, l symbolic link, h hard link, b/c/p/s device, FIFO, socket
  std::string content;  // file data, or the link target
  // May hold bits above 0777, such as 04755; the unpacking is expected to drop them.
  mode_t mode = 0644;
  time_t mtime = 1500000000;
};

// Writes the entries in the order given, which matters to the link tests: a link has to come
// before the entry that tries to pass through it. The same path may appear twice.
std::string tar_bytes(const std::vector<Entry>& entries,
                      int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
  std::string out;
  auto* a = archive_write_new();
  archive_write_set_format(a, format);
  // With 1 here the last block is not padded to the full block size, so the output ends right
  // after the tar end marker.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        // The client pointer is `out` itself. Returning n tells libarchive that the whole piece
        // was taken; a smaller number would count as a partial write.
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    auto* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, e.mtime, 0);
    // Sets the permission bits only; the file type is set apart from them in the switch below.
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case 'h':
        // A hard link is a regular file entry with a link target. It declares no size and gets no
        // data, since its content belongs to the target.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case 'b':
      case 'c':
        archive_entry_set_filetype(entry, e.type == 'b' ? AE_IFBLK : AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case 'p':
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case 's':
        archive_entry_set_filetype(entry, AE_IFSOCK);
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size has to be known before the header is written, because the tar header carries it
        // and libarchive takes no more data than it announces.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    // For links `content` is the target and already sits in the header; writing it as data too
    // would be wrong, so only plain files get here.
    if (e.type == 'f') archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end marker and flushes what is still buffered into `out`, so it must come
  // before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The gzip layer comes from zlib, not from a libarchive filter, so tests can also use the bare tar
// bytes or damage the gzip bytes at known offsets.
std::string tar_gz(const std::vector<Entry>& entries,
                   int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
  return gzip(tar_bytes(entries, format));
}

// Folds both outcomes into one string, so a table can hold the expected text and a failed
// comparison prints the real error.
std::string unpack_error(std::string_view archive, const fs::path& dir) {
  auto r = unpack_into(bytes_of(archive), dir);
  return r ? "success" : r.error().full_message();
}

// Each test gets `dest` to unpack into and `outside` as its neighbour, one `..` away. Entries
// aimed at `../outside` or at its absolute path would hit a real file, so an escape leaves a
// visible trace.
class Unpack : public ::testing::Test {
 protected:
  fs::path dest() const { return dir_.path() / "dest"; }
  fs::path outside() const { return dir_.path() / "outside"; }
  void SetUp() override {
    fs::create_directories(dest());
    fs::create_directories(outside());
    write_file(outside() / "secret", "keep");
  }
  // Nothing may appear beside dest, and the outside file stays as it was.
  void expect_outside_untouched() {
    // Directory iteration has no fixed order, hence the sort. An entry that climbed one level,
    // such as `a/../../escape`, would show up here as a third name.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dest", "outside"}));
    std::vector<std::string> outside_names;
    for (const auto& e : fs::directory_iterator(outside()))
      outside_names.push_back(e.path().filename());
    EXPECT_EQ(outside_names, std::vector<std::string>{"secret"});
    EXPECT_EQ(read_file(outside() / "secret"), "keep");
    // 0755 is what a new folder gets under a umask of 022. A chmod that followed a link out of
    // `dest` would change it, as with the 0700 folder replaced by a link in
    // LinksCannotReachOutside.
    EXPECT_EQ(mode_of(outside()), 0755u);
    struct stat st {};
    ::stat((outside() / "secret").c_str(), &st);
    // A hard link to the file changes neither its name nor its content, but it would raise the
    // link count to 2.
    EXPECT_EQ(st.st_nlink, 1u);
  }
  TempDir dir_;
};

// A small bundle made by the real tar tools, in each header form, is unpacked faithfully.
TEST_F(Unpack, ToolMadeArchivesInEveryHeaderForm) {
  // The sources live in a temporary folder of their own, because expect_outside_untouched accepts
  // nothing beside `dest` and `outside`.
  TempDir work;
  const fs::path src = work.path() / "src";
  const fs::path app = src / "Kelp Studio.app";
  write_file(app / "Contents/MacOS/Kelp Studio", "#!/bin/sh\n");
  fs::permissions(app / "Contents/MacOS/Kelp Studio", fs::perms(0755));
  write_file(app / "Contents/Frameworks/K.framework/Versions/A/K", std::string(200000, 'k'));
  fs::create_directory_symlink("A", app / "Contents/Frameworks/K.framework/Versions/Current");
  fs::create_symlink("Versions/Current/K", app / "Contents/Frameworks/K.framework/K");
  write_file(app / "Contents/Resources" / (std::string(120, 'r') + ".txt"), "long name");
  write_file(app / "Contents/Resources/R\xC3\xA9sum\xC3\xA9.txt", "accented");
  fs::create_hard_link(app / "Contents/Resources/R\xC3\xA9sum\xC3\xA9.txt",
                       app / "Contents/Resources/linked.txt");
  // Comes after the files are in place: a folder without write permission would refuse them. The
  // unpacker faces the same order, since it must fill this folder before it takes the write bits
  // away.
  fs::permissions(app / "Contents/Resources", fs::perms(0555));
  // A fixed moment in the past; a file that merely kept the time of its unpacking could not match
  // it.
  ASSERT_EQ(
      ::system(
          ("touch -h -d @1400000000 '" + app.string() + "/Contents/MacOS/Kelp Studio'").c_str()),
      0);

  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"GNU tar, gnu", "tar --format=gnu -czf ARCHIVE -C SRC 'Kelp Studio.app'"},
      {"GNU tar, pax", "tar --format=pax -czf ARCHIVE -C SRC 'Kelp Studio.app'"},
      // ustar cannot hold the 120-character name; that form leaves it out.
      {"GNU tar, ustar, ./ prefix",
       "tar --format=ustar --exclude='*rrrrrrrrrr*' -czf ARCHIVE -C SRC './Kelp Studio.app'"},
      {"bsdtar", "bsdtar -czf ARCHIVE -C SRC 'Kelp Studio.app'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = work.path() / "archive.tar.gz";
    // Works on a copy, replacing the first ARCHIVE (7 characters) and the first SRC (3) with the
    // real paths. The quotes round the bundle name in the commands keep its space from splitting
    // the argument.
    std::string cmd = c.command;
    cmd.replace(cmd.find("ARCHIVE"), 7, archive.string());
    cmd.replace(cmd.find("SRC"), 3, src.string());
    ASSERT_EQ(::system(cmd.c_str()), 0);
    const fs::path out = dest() / c.name;
    // Each form gets its own folder, so no result can hide behind an earlier one. The third name
    // contains a slash and so makes two levels, `GNU tar, ustar, .` and ` prefix` inside it, which
    // is why the plural function is used.
    fs::create_directories(out);
    auto written = unpack_into(bytes_of(read_file(archive)), out);
    ASSERT_TRUE(written) << written.error().full_message();
    // The record of what was written is what a walk of the result finds.
    auto walked = record_tree(out);
    ASSERT_TRUE(walked);
    // Compares two independent accounts, the record kept while writing and a fresh walk of the
    // disk; an entry missing from either one shows as a difference.
    EXPECT_EQ(first_difference(*written, *walked), std::nullopt);

    const fs::path got = out / "Kelp Studio.app/Contents";
    EXPECT_EQ(mode_of(got / "MacOS/Kelp Studio"), 0755u);
    // Counts, not time points: GoogleTest would print a time point with libc++'s chrono
    // printer, which macOS 11's libc++ cannot build (floating-point to_chars).
    EXPECT_EQ(fs::last_write_time(got / "MacOS/Kelp Studio").time_since_epoch().count(),
              fs::last_write_time(app / "Contents/MacOS/Kelp Studio").time_since_epoch().count());
    EXPECT_EQ(fs::read_symlink(got / "Frameworks/K.framework/Versions/Current"), "A");
    // Reads through two links: `K` leads to `Versions/Current/K`, and `Current` leads to `A`. Both
    // must have kept their relative targets.
    EXPECT_EQ(read_file(got / "Frameworks/K.framework/K"), std::string(200000, 'k'));
    EXPECT_EQ(read_file(got / "Resources/R\xC3\xA9sum\xC3\xA9.txt"), "accented");
    EXPECT_EQ(read_file(got / "Resources/linked.txt"), "accented");
    EXPECT_EQ(mode_of(got / "Resources"), 0555u);  // applied after its files were written
    if (std::string(c.name).find("ustar") == std::string::npos) {
      EXPECT_EQ(read_file(got / ("Resources/" + std::string(120, 'r') + ".txt")), "long name");
    }
  }
  // Removing files needs write permission on their folder, so the source tree gets it back before
  // `work` goes away.
  fs::permissions(app / "Contents/Resources", fs::perms(0755));
  expect_outside_untouched();
}

// Paths with a `..` part are skipped without failing the archive, a leading slash is dropped
// (`/abs/x` becomes `abs/x`) and `.` parts vanish (`./././b/./c` becomes `b/c`). The last entry
// shows that unpacking goes on after the skipped ones.
TEST_F(Unpack, HostilePathsStayInside) {
  auto archive = tar_gz({
      {"../outside/evil", 'f', "x"},
      {"a/../../escape", 'f', "x"},
      {"/abs/x", 'f', "absolute"},
      {"./././b/./c", 'f', "dots"},
      {"setuid", 'f', "s", 04755},
      {"sticky", 'd', "", 01777},
      {"kept", 'f', "kept"},
  });
  ASSERT_EQ(unpack_error(archive, dest()), "success");
  EXPECT_EQ(read_file(dest() / "abs/x"), "absolute");
  EXPECT_EQ(read_file(dest() / "b/c"), "dots");
  // Only the lower nine bits survive: 04755 becomes 0755 and 01777 becomes 0777. The second also
  // shows that the archive's mode is set in full, as creating a folder under a umask of 022 would
  // give 0755.
  EXPECT_EQ(mode_of(dest() / "setuid"), 0755u);
  EXPECT_EQ(mode_of(dest() / "sticky"), 0777u);
  EXPECT_EQ(read_file(dest() / "kept"), "kept");
  EXPECT_FALSE(fs::exists(dest() / "escape"));
  expect_outside_untouched();
}

// Devices, FIFOs and sockets never reach the disk (as root they could), nor do hard links to them.
TEST_F(Unpack, SpecialFilesAreSkipped) {
  // The hard link names the pipe that was skipped just before it, so its target does not exist in
  // the destination. That must not fail the archive, and `kept` must still arrive.
  auto archive = tar_gz({
      {"Kelp Studio.app/disk", 'b', ""},
      {"Kelp Studio.app/tty", 'c', ""},
      {"Kelp Studio.app/pipe", 'p', ""},
      {"Kelp Studio.app/socket", 's', ""},
      {"Kelp Studio.app/pipe-link", 'h', "Kelp Studio.app/pipe"},
      {"Kelp Studio.app/kept", 'f', "kept"},
  });
  auto written = unpack_into(bytes_of(archive), dest());
  ASSERT_TRUE(written) << written.error().full_message();
  auto walked = record_tree(dest());
  ASSERT_TRUE(walked);
  // The bundle folder has no entry of its own in the archive; it is created for the files in it
  // and recorded all the same. The 4 is the length of "kept".
  EXPECT_EQ(*walked, (TreeRecord{{"Kelp Studio.app", {TreeEntry::Kind::directory, 0, {}}},
                                 {"Kelp Studio.app/kept", {TreeEntry::Kind::file, 4, {}}}}));
  // Skipped entries must be absent from the record as well, or it would promise files that a later
  // walk cannot find.
  EXPECT_EQ(*written, *walked);
}

// A write that fails (a full disk, a size limit) fails the unpacking with the system's reason;
// with libarchive it is only a warning, and it used to leave a file with a hole of zeros.
TEST_F(Unpack, FailedWritesAreFailures) {
  // 600 KiB is more than twice the 256 KiB allowed either way, while the small entry before it
  // fits. The error therefore has to name the second entry.
  const std::string big(600 * 1024, 'b');
  const std::string archive =
      tar_gz({{"Kelp Studio.app/small", 'f', "small"}, {"Kelp Studio.app/big", 'f', big}});
  const fs::path small_disk = dir_.path() / "small-disk";
  test::SmallDisk disk(small_disk, 256 * 1024);
  std::string got;
  std::string reason;
  // Where the small disk cannot be mounted, a limit on file size stands in for it. The write fails
  // there too, but with EFBIG instead of ENOSPC, so the expected reason is chosen along with the
  // method.
  if (disk.mounted()) {
    got = unpack_error(archive, small_disk);
    reason = test::os_error(ENOSPC);
  } else {
    got = test::run_with_file_size_limit(256 * 1024,
                                         [&] { return unpack_error(archive, small_disk); });
    reason = test::os_error(EFBIG);
  }
  // The message gives the destination with its links resolved, hence canonical: a temporary folder
  // may itself be reached through a link.
  EXPECT_EQ(got, "unpack: failed to unpack `Kelp Studio.app/big` into `" +
                     fs::canonical(small_disk).string() + "`: Write failed: " + reason);
  fs::remove_all(small_disk / "Kelp Studio.app");
}

// An entry that would be written through a link leading outside fails the archive, while a link
// that merely points out may be created. A hard link with a `..` part is passed over, and the
// entries after it are still unpacked.
TEST_F(Unpack, LinksCannotReachOutside) {
  const std::string out = outside().string();
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;  // prefix of the expected error, "" for success
  } cases[] = {
      {"file through a symlink to outside",
       {{"link", 'l', out}, {"link/evil", 'f', "x"}},
       "unpack: trying to unpack outside of destination path: "},
      {"file through a relative symlink",
       {{"d/up", 'l', "../../outside"}, {"d/up/evil", 'f', "x"}},
       "unpack: trying to unpack outside of destination path: "},
      {"deeper file through a symlinked directory",
       {{"link", 'l', out}, {"link/new/evil", 'f', "x"}},
       "unpack: trying to unpack outside of destination path: "},
      {"hard link to a file outside, absolute",
       {{"h", 'h', out + "/secret"}},
       "unpack: failed to unpack `h`"},
      {"hard link with a parent component", {{"h", 'h', "../outside/secret"}, {"k", 'f', "k"}}, ""},
      {"hard link through a symlink",
       {{"link", 'l', out}, {"h", 'h', "link/secret"}},
       "unpack: failed to unpack `h`"},
      {"symlink pointing out is only a link", {{"link", 'l', out + "/secret"}}, ""},
      {"directory replaced by a link before its permissions are set",
       {{"d", 'd', "", 0700}, {"d", 'l', out}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Links left by one case would change the next. remove_all deletes a symbolic link itself and
    // does not enter its target, so `outside` survives this step.
    fs::remove_all(dest());
    fs::create_directories(dest());
    const std::string got = unpack_error(tar_gz(c.entries), dest());
    if (c.error.empty()) {
      EXPECT_EQ(got, "success");
    } else {
      // Only the start is compared, since the rest of the message varies with the temporary paths.
      EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
    }
    expect_outside_untouched();
  }
}

// Each damaged stream is made from one good archive or built by hand, so the expected cause is
// known exactly. The good archive is unpacked at the end into the same folder.
TEST_F(Unpack, BrokenStreamsFailWithTheirCause) {
  const std::string tar = tar_bytes({{"Kelp Studio.app/x", 'f', std::string(300000, 'x')}});
  const std::string good = gzip(tar);
  std::string bad_crc = good;
  // A gzip stream ends with four bytes of CRC-32 and four of length. The sixth byte from the end
  // lies in the checksum and the second from the end in the length, so each change breaks one
  // field and leaves the data intact.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string bad_length = good;
  bad_length[bad_length.size() - 2] ^= 0x01;
  std::string bad_data = good;
  // The gzip header written here is 10 bytes long, so index 10 is the first deflate byte. The low
  // three bits of 0xff mean "last block" and type 3, which deflate reserves.
  bad_data[10] =
      static_cast<char>(0xff);  // the first block's header: a block type that does not exist
  // A tar header made by hand: name at 0, mode at 100, size at 124, checksum at 148, type at 156
  // and magic at 257. Type `x` marks an extended header whose data should follow.
  std::string huge_header(512, '\0');
  std::memcpy(huge_header.data(), "PaxHeader/huge", 14);
  std::memcpy(huge_header.data() + 100, "0000644", 7);
  std::memcpy(huge_header.data() + 124, "77777777777", 11);  // 8 GiB of extended header
  huge_header[156] = 'x';
  // The literal is split so that `\0` is not read together with the digits after it: `\000` would
  // be a single zero byte, and the version "00" would be lost.
  std::memcpy(huge_header.data() + 257,
              "ustar\0"
              "00",
              8);
  unsigned sum = 0;
  // The tar checksum is the sum of all 512 header bytes with its own field counted as spaces. The
  // field must therefore be blanked before the sum, and every other field must already be in
  // place.
  std::memset(huge_header.data() + 148, ' ', 8);
  for (unsigned char ch : huge_header) sum += ch;
  // Writes six octal digits and a zero byte; the eighth byte stays the space set above, which is
  // the usual form of the field. The sum is at most 512 * 255 = 130560, octal 377000, so six
  // digits suffice.
  std::snprintf(huge_header.data() + 148, 8, "%06o", sum);
  // Only 10 KiB follow the header that announces 8 GiB, so the unpacker must fail rather than wait
  // for or reserve the announced size.
  huge_header += std::string(10240, '\0');

  struct Case {
    const char* name;
    std::string archive, error;
  } cases[] = {
      {"plain tar", tar, "unpack: failed to iterate over archive: invalid gzip header"},
      {"empty", "", "unpack: failed to iterate over archive: invalid gzip header"},
      {"truncated", good.substr(0, good.size() / 2),
       "unpack: failed to iterate over archive: unexpected end of gzip stream"},
      {"trailer cut off", good.substr(0, good.size() - 4),
       "unpack: failed to iterate over archive: unexpected end of gzip stream"},
      {"checksum", bad_crc,
       "unpack: failed to iterate over archive: corrupt gzip stream does not have a matching "
       "checksum"},
      {"length", bad_length,
       "unpack: failed to iterate over archive: corrupt gzip stream does not have a matching "
       "checksum"},
      {"corrupt deflate data", bad_data,
       "unpack: failed to iterate over archive: corrupt deflate stream: invalid block type"},
      {"not a tar inside", gzip(std::string(4096, 'z')),
       "unpack: failed to iterate over archive: "},
      {"huge extended header", gzip(huge_header), "unpack: failed to iterate over archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = unpack_error(c.archive, dest());
    // A prefix again: in the last two cases the text after the colon is left open, and only the
    // failure while reading the archive is required.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
  }
  EXPECT_EQ(unpack_error(good, dest()), "success");
}

// Bytes that deflate does not shrink much, so that a stream of them spans many blocks.
std::string noise(std::size_t n, unsigned seed = 1) {
  // The same length and seed give the same bytes, so a test can compare against its own copy of
  // the data.
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    // Unsigned arithmetic wraps at 32 bits, as this generator needs. With seed 1 the first x is
    // 1015568748, whose top byte is 60. The top byte is taken because the low bits of such a
    // generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct Drained {
  std::string bytes;
  std::vector<std::size_t> blocks;  // the size of each block handed out
  std::string error;                // "" when the stream ended well
};

// Reads until the pipeline reports an error or hands out an empty block, which marks the end. On
// an error the bytes received so far are kept, so a test can check what came before the break.
Drained drain(InflatePipeline& pipeline) {
  Drained d;
  for (;;) {
    auto block = pipeline.next();
    if (!block) {
      d.error = block.error().full_message();
      return d;
    }
    if (block->empty()) return d;
    d.blocks.push_back(block->size());
    d.bytes.append(block->begin(), block->end());
  }
}

// Whatever the length, the blocks come out in order and whole: the first from the caller's own
// block, the rest from the worker's, which are reused when the stream is longer than all of them.
TEST(InflatePipeline, BlocksComeOutInOrderAndWhole) {
  constexpr std::size_t FIRST = InflatePipeline::FIRST_BLOCK;
  // The most the worker can hold at once. The longest size below goes two blocks and 123 bytes
  // beyond it, which forces reuse; the sizes round FIRST test the step from the first block to the
  // worker's.
  const std::size_t ahead = InflatePipeline::BLOCK * InflatePipeline::BLOCKS;
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, FIRST - 1, FIRST, FIRST + 1,
                           3 * FIRST, ahead + 2 * InflatePipeline::BLOCK + 123}) {
    SCOPED_TRACE(size);
    const std::string data = noise(size);
    // Named and declared before the pipeline, which reads from a view of it and must be destroyed
    // first.
    const std::string z = gzip(data);
    InflatePipeline pipeline(bytes_of(z));
    const Drained d = drain(pipeline);
    EXPECT_EQ(d.error, "");
    // Compared inside EXPECT_TRUE so that a mismatch prints two lengths and not megabytes of
    // noise.
    EXPECT_TRUE(d.bytes == data) << d.bytes.size() << " bytes instead of " << data.size();
    // An empty stream yields no block at all, and front() on an empty vector is undefined.
    if (!d.blocks.empty()) {
      EXPECT_LE(d.blocks.front(), FIRST);
    }
    for (auto n : d.blocks) EXPECT_LE(n, InflatePipeline::BLOCK);
    auto again = pipeline.next();  // the end stays the end
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
  }
}

// A stream that breaks hands out every block inflated before the break, then its error, on the
// caller's thread and on the worker's alike.
TEST(InflatePipeline, ErrorsComeAfterTheBlocksBeforeThem) {
  for (std::size_t size : {std::size_t{5000}, 5 * InflatePipeline::BLOCK + 77}) {
    SCOPED_TRACE(size);
    const std::string data = noise(size, 7);
    const std::string good = gzip(data);
    std::string bad_crc = good;
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    struct Case {
      const char* name;
      std::string archive, error;
      // For 5 * BLOCK + 77 bytes the checksum case must deliver at least 4 * BLOCK + 77, as at
      // most the last block is lost with the error. Half the compressed noise holds about half the
      // data, less one block of margin. The size test in the table keeps the unsigned subtraction
      // from wrapping to a huge number.
      std::size_t at_least;  // bytes handed out before the error
    } cases[] = {
        // The trailer is read with the last block, which goes with the error.
        {"checksum", bad_crc, "corrupt gzip stream does not have a matching checksum",
         size > InflatePipeline::BLOCK ? size - InflatePipeline::BLOCK : 0},
        {"truncated", good.substr(0, good.size() / 2), "unexpected end of gzip stream",
         size > InflatePipeline::BLOCK ? size / 2 - InflatePipeline::BLOCK : 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      InflatePipeline pipeline(bytes_of(c.archive));
      const Drained d = drain(pipeline);
      EXPECT_EQ(d.error, c.error);
      // Whatever the number of bytes, they must be an exact prefix of the data: nothing skipped,
      // repeated or out of order.
      EXPECT_TRUE(d.bytes == data.substr(0, d.bytes.size()));
      EXPECT_GE(d.bytes.size(), c.at_least);
    }
  }
}

// A reader that stops early (a failed write) ends the pipeline while its worker waits for a
// free block.
TEST(InflatePipeline, AbandonedEarlyEndsItsWorker) {
  const std::string z = gzip(noise(8 * InflatePipeline::BLOCK));
  // The pipeline is destroyed at the end of each round with data still to come. If its destructor
  // did not wake and end a waiting worker, the test would hang here instead of failing.
  for (int reads : {1, 2, 6}) {
    InflatePipeline pipeline(bytes_of(z));
    for (int i = 0; i < reads; ++i) ASSERT_TRUE(pipeline.next());
  }
}

#ifdef __linux__
// Linux lists one folder per thread of the process under /proc/self/task, so the number of entries
// is the number of threads.
std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A stream that fits in the first block is inflated on the caller's thread: no thread starts
// for it. A longer one gets its worker once the first block is full.
TEST(InflatePipeline, OnlyLongStreamsStartAThread) {
  // Taken as a baseline, because the test program may already run other threads; only the
  // difference counts.
  const std::size_t before = thread_count();
  const std::string small = gzip(tar_bytes({{"Kelp Studio.app/x", 'f', "x"}}));
  InflatePipeline short_one(bytes_of(small));
  EXPECT_EQ(drain(short_one).error, "");
  EXPECT_EQ(thread_count(), before);

  // Longer than the worker's blocks, so that it waits for the reader and is still there.
  const std::string large = gzip(noise((InflatePipeline::BLOCKS + 2) * InflatePipeline::BLOCK));
  // One block is read so that the worker has been started. Its own blocks cannot hold the rest of
  // the stream, so it cannot finish before the count is taken.
  InflatePipeline long_one(bytes_of(large));
  ASSERT_TRUE(long_one.next());
  EXPECT_EQ(thread_count(), before + 1);
}
#endif

// Names that differ only in case, as a file system that ignores case compares them: the entry
// itself or any folder on its way.
TEST(CaseFoldedPaths, NamesThatDifferOnlyInCaseClash) {
  using Clash = std::optional<std::pair<std::string, std::string>>;
  // The pair gives the earlier spelling first and stops at the part that differs: `App/Contents`
  // against `App/contents`, without what follows. Only A to Z fold, so `_` (0x5f) and 0x7f stay
  // distinct although they differ in just the bit that separates upper from lower case.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    Clash clash;  // of the last path
  } cases[] = {
      {"distinct names", {"App/Contents/a", "App/Contents/b"}, std::nullopt},
      {"the same name again", {"App/Contents/a", "App/Contents/a"}, std::nullopt},
      {"files",
       {"App/Contents/Info.plist", "App/Contents/info.plist"},
       Clash({"App/Contents/Info.plist", "App/Contents/info.plist"})},
      {"a folder on the way",
       {"App/Contents/MacOS/x", "App/contents/Resources/y"},
       Clash({"App/Contents", "App/contents"})},
      {"a file and a folder", {"App/Readme", "App/README/x"}, Clash({"App/Readme", "App/README"})},
      {"the top",
       {"Kelp Studio.app/x", "KELP STUDIO.APP"},
       Clash({"Kelp Studio.app", "KELP STUDIO.APP"})},
      {"only ASCII letters fold",
       {"App/\xc3\x84", "App/\xc3\xa4", "App/_", "App/\x7f"},
       std::nullopt},
      {"digits and signs stay", {"App/a1", "App/a!", "App/A@"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Remembers every path added to it, so each case needs a fresh one.
    CaseFoldedPaths folded;
    Clash last;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      last = folded.add(c.paths[i]);
      // The paths before the last must not clash, which ties the reported pair to the last one
      // added.
      if (i + 1 < c.paths.size()) {
        EXPECT_EQ(last, std::nullopt) << c.paths[i];
      }
    }
    EXPECT_EQ(last, c.clash);
  }
}

// With the check on (as where the temporary folder ignores case), an archive whose entries
// differ only in case is refused before the second lands; where names keep their case, both are
// unpacked.
TEST_F(Unpack, EntriesThatDifferOnlyInCase) {
  const std::string archive = tar_gz({{"Kelp Studio.app/Contents/Info.plist", 'f', "one"},
                                      {"Kelp Studio.app/Contents/info.plist", 'f', "two"}});
  // Forces the check whatever the file system does, so this half of the test gives the same
  // refusal everywhere.
  auto refused = unpack_into(bytes_of(archive), dest(), {}, CaseClash::always);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_message(),
            "unpack: archive entries `Kelp Studio.app/Contents/Info.plist` and `Kelp "
            "Studio.app/Contents/info.plist` differ only in case, which the file system of `" +
                fs::canonical(dest()).string() + "` does not tell apart");
  EXPECT_EQ(read_file(dest() / "Kelp Studio.app/Contents/Info.plist"), "one");
  EXPECT_FALSE(fs::exists(dest() / "Kelp Studio.app/Contents/info.plist"));
  expect_outside_untouched();

  // The refused run left its first file behind, so the second half starts from an empty folder.
  fs::remove_all(dest());
  fs::create_directories(dest());
  // Here the default decides from the destination itself; where that ignores case, the two files
  // could not exist side by side.
  if (ignores_case(dest())) GTEST_SKIP() << "this temporary folder ignores case";
  auto unpacked = unpack_into(bytes_of(archive), dest());
  ASSERT_TRUE(unpacked) << unpacked.error().full_message();
  EXPECT_EQ(unpacked->size(), 4u);  // the bundle, Contents and the two files
  EXPECT_EQ(read_file(dest() / "Kelp Studio.app/Contents/info.plist"), "two");
}

// Tests the whole step, which chooses its own folder under TMPDIR. SetUp only names `tmp` and does
// not create it, so the step must cope with a missing temporary folder.
class UnpackArchive : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", (dir_.path() / "tmp").string()); }
  static ArchiveBuffer buffer(std::string_view data) {
    ArchiveBuffer b;
    EXPECT_TRUE(b.append(bytes_of(data)));
    return b;
  }
  TempDir dir_;
  // Declared after `dir_` and therefore destroyed before it, so the setting ends while the folder
  // it names still exists.
  test::ScopedEnv env_;
};

TEST_F(UnpackArchive, FreshPrivateDirectoryNamedAfterTheProcess) {
  const fs::path expected = dir_.path() / "tmp" / ("kelp-studio-install-" + mark_text(this_run()));
  EXPECT_EQ(temp_install_dir(), expected);
  // A leftover directory of this process goes; a link planted there goes, not its target.
  write_file(expected / "stale", "old");
  auto r = unpack_archive(buffer(tar_gz({{"Kelp Studio.app/new", 'f', "new"}})));
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(r->dir.path(), expected);
  // Paths in this record are relative to the bundle: `new`, not `Kelp Studio.app/new`. The 3 is
  // the length of its content.
  EXPECT_EQ(r->bundle, (TreeRecord{{"new", {TreeEntry::Kind::file, 3, {}}}}));
  EXPECT_FALSE(fs::exists(expected / "stale"));
  EXPECT_EQ(read_file(expected / "Kelp Studio.app/new"), "new");
  EXPECT_EQ(mode_of(expected), 0700u);
  r = fail(std::string("let go"));  // its owner removes the folder
  EXPECT_FALSE(fs::exists(expected));

  const fs::path target = dir_.path() / "target";
  write_file(target / "theirs", "theirs");
  fs::create_directory_symlink(target, expected);
  // The result is a temporary and dies with this statement, taking its folder along. The checks
  // below thus cover both the replacing of the planted link and the removal afterwards: neither
  // may touch the link's target.
  ASSERT_TRUE(unpack_archive(buffer(tar_gz({{"Kelp Studio.app/new", 'f', "new"}}))));
  EXPECT_FALSE(fs::is_symlink(expected));
  EXPECT_EQ(read_file(target / "theirs"), "theirs");
  EXPECT_FALSE(fs::exists(target / "Kelp Studio.app"));
}

// A link named like the bundle is refused even when it leads to a real folder within the same
// archive, so the check must look at the entry itself and not at what it points to.
TEST_F(UnpackArchive, BundleMustBeADirectoryAtTheTop) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool ok;
  } cases[] = {
      {"bundle at the top", {{"Kelp Studio.app/Contents/x", 'f', "x"}}, true},
      {"bundle with ./ prefix", {{"./Kelp Studio.app/Contents/x", 'f', "x"}}, true},
      {"bundle one level deeper", {{"release/Kelp Studio.app/Contents/x", 'f', "x"}}, false},
      {"plain file of that name", {{"Kelp Studio.app", 'f', "x"}}, false},
      {"link to a folder elsewhere",
       {{"elsewhere/Contents/x", 'f', "x"}, {"Kelp Studio.app", 'l', dir_.path().string()}},
       false},
      {"link to a folder inside",
       {{"real/Contents/x", 'f', "x"}, {"Kelp Studio.app", 'l', "real"}},
       false},
      {"dangling link", {{"Kelp Studio.app", 'l', "/no/such/folder"}}, false},
      {"empty archive", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unpack_archive(buffer(tar_gz(c.entries)));
    if (c.ok) {
      EXPECT_TRUE(r) << r.error().full_message();
    } else {
      // Every refused case ends with the same message, whether the bundle is absent, a file or a
      // link.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full_message(), "Kelp Studio.app missing from the package");
      EXPECT_FALSE(fs::exists(temp_install_dir()));  // a failed run leaves no tree behind
    }
  }
}

TEST_F(UnpackArchive, FailuresBeforeAndAfterTheUnpacking) {
  write_file(dir_.path() / "file", "not a directory");
  env_.set("TMPDIR", (dir_.path() / "file").string());
  // An empty archive would fail too, but with a gzip error. Getting the folder's error shows that
  // the folder is prepared before the archive is read.
  auto r = unpack_archive(buffer(""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "cannot use the temporary folder " +
                                          (dir_.path() / "file").string() + ": " +
                                          test::os_error(ENOTDIR));

  env_.set("TMPDIR", (dir_.path() / "tmp").string());
  StopSource stopped;
  // Stopped before the call, so the outcome does not depend on timing. The archive is valid, which
  // leaves the stop as the only reason to fail.
  stopped.request_stop();
  r = unpack_archive(buffer(tar_gz({{"Kelp Studio.app/x", 'f', "x"}})), stopped.token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "installation cancelled");
  // The kind lets a caller tell a cancelled run from a failed one without comparing text.
  EXPECT_EQ(r.error().kind(), ErrorKind::cancelled);
  EXPECT_FALSE(fs::exists(temp_install_dir()));

  // Bare tar bytes without gzip fail once the folder is already in use, so the last check covers
  // the cleaning up after an error in the middle of the work.
  r = unpack_archive(buffer(tar_bytes({{"Kelp Studio.app/x", 'f', "x"}})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(),
            "unpack: failed to iterate over archive: invalid gzip header");
  EXPECT_FALSE(fs::exists(temp_install_dir()));
}

}  // namespace
}  // namespace kelp::install
