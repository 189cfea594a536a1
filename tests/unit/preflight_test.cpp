#include "install/preflight.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "install/bundle_tree.hpp"
#include "install/run_mark.hpp"
#include "os_error.hpp"
#include "server_process.hpp"
#include "small_disk.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::as_unprivileged;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(CheckWritable, CreatesTheFolderAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path apps = dir.path() / "home/Applications";
  ASSERT_TRUE(check_writable(apps));
  EXPECT_TRUE(fs::is_directory(apps));
  EXPECT_TRUE(fs::is_empty(apps));

  // A link planted at the probe's name is removed, never written through.
  const fs::path target = dir.path() / "target";
  write_file(target, "theirs");
  const fs::path probe = apps / (".kelp-studio-write-test-" + mark_text(this_run()));
  fs::create_symlink(target, probe);
  ASSERT_TRUE(check_writable(apps));
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_TRUE(fs::is_empty(apps));
}

TEST(CheckWritable, ReadOnlyFoldersFailWithTheirPath) {
  TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0555));
  struct Case {
    fs::path folder;
    std::string message;
  } cases[] = {
      {locked, "cannot write to " + locked.string() + ": " + test::os_error(EACCES)},
      {locked / "Applications", "cannot create the install folder " +
                                    (locked / "Applications").string() + ": " +
                                    test::os_error(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(as_unprivileged([&] {
                auto r = check_writable(c.folder);
                return r ? std::string("writable") : r.error().full_message();
              }),
              c.message);
  }
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST(DiskSpace, StatedSizeIsTheTrailersLength) {
  const std::uint8_t tail[] = {0x1f, 0x8b, 8, 0, 0, 0, 0,    0,    0,    3,
                               3,    0,    0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(gzip_stated_size(tail), 0x12345678u);
  EXPECT_EQ(gzip_stated_size(std::span(tail, 10)), std::nullopt);
}

// The stated size where a deflate stream of the archive's length could have it, else the length:
// a size that wrapped past 4 GiB (a bomb's, say) never reads as a small one.
TEST(DiskSpace, UnpackedLowerBoundTrustsOnlyAPossibleStatedSize) {
  constexpr std::uint64_t MB = 1024 * 1024;
  struct Case {
    const char* name;
    std::uint64_t length, stated, bound;
  } cases[] = {
      {"compressed", 10 * MB, 40 * MB, 40 * MB},
      {"not compressible: a little less than the archive", 10 * MB, 10 * MB - 900, 10 * MB - 900},
      {"wrapped to a small size", 10 * MB, 4000, 10 * MB},
      {"wrapped to nothing", 10 * MB, 0, 10 * MB},
      {"beyond deflate's ratio", 1000, 1000 * 1032 + 2000, 1000},
      {"at deflate's ratio", 1000, 1000 * 1032, 1000 * 1032},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> archive(c.length);
    for (int i = 0; i < 4; ++i) archive[c.length - 4 + i] = (c.stated >> (8 * i)) & 0xff;
    EXPECT_EQ(unpacked_lower_bound(archive), c.bound);
  }
  EXPECT_EQ(unpacked_lower_bound(std::vector<std::uint8_t>(10)), 10u);  // no trailer: the length
}

// A refusal's two figures never read alike: more digits where they would, bytes at the end.
TEST(DiskSpace, ARefusalsFiguresAreApart) {
  constexpr std::uint64_t KB = 1024, MB = KB * KB, GB = MB * KB;
  struct Case {
    std::uint64_t need, free;
    const char *need_text, *free_text;
  } cases[] = {
      {600 * MB, 100 * MB, "600.0 MB", "100.0 MB"},  // apart as they are
      {2 * GB + 4 * MB, 2 * GB + 1 * MB, "2.004 GB", "2.001 GB"},
      {2 * GB + 40 * KB, 2 * GB + 30 * KB, "2.00004 GB", "2.00003 GB"},
      {2 * GB + 1, 2 * GB, "2147483649 bytes", "2147483648 bytes"},
      {MB + 100 * KB, MB + 90 * KB, "1.10 MB", "1.09 MB"},
      {12 * KB + 100, 12 * KB, "12.1 KB", "12.0 KB"},
      {1000, 999, "1000 bytes", "999 bytes"},
  };
  for (const auto& c : cases) {
    const auto [need, free] = sizes_apart(c.need, c.free);
    EXPECT_EQ(need, c.need_text) << c.need;
    EXPECT_EQ(free, c.free_text) << c.free;
  }
}

// Megabytes of 1048576 bytes, rounded as the progress screen rounds them.
TEST(DiskSpace, SizesReadAsThePageCountsThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {999, "999 bytes"},      {1023, "1023 bytes"},       {1536, "2 KB"},
      {1048576, "1.0 MB"},     {262144 * 5 - 1, "1.2 MB"}, {262144 * 5, "1.3 MB"},
      {314572800, "300.0 MB"}, {536870912, "512.0 MB"},    {2500000000ull, "2.33 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(DiskSpace, TooLittleRoomFailsNamingTheFolder) {
  TempDir dir;
  test::SmallDisk disk(dir.path() / "disk", 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path temp = dir.path() / "disk/tmp";
  const fs::path apps = dir.path() / "disk/Applications";  // not there yet: judged by its parent
  fs::create_directories(temp);
  const fs::path elsewhere = dir.path() / "Applications";

  EXPECT_TRUE(check_disk_space(400 * 1024, temp, apps));
  EXPECT_TRUE(check_disk_space(900 * 1024, temp, elsewhere));
  auto r = check_disk_space(600 * 1024, temp, apps);  // twice that on one file system
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(),
            "not enough disk space in " + apps.string() + ": 1.2 MB needed, 1.0 MB available");
  EXPECT_EQ(r.error().kind(), ErrorKind::no_space);
  r = check_disk_space(2 * 1024 * 1024, temp, elsewhere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(),
            "not enough disk space in the temporary folder " + temp.string() + " on the disk " +
                (dir.path() / "disk").string() + ": 2.0 MB needed, 1.0 MB available");
  EXPECT_EQ(r.error().kind(), ErrorKind::no_space);
  // A byte short: the figures still differ (at the most, in bytes).
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(temp.c_str(), &vfs), 0);
  const std::uint64_t free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  r = check_disk_space(free + 1, temp, elsewhere);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_message().ends_with(": " + std::to_string(free + 1) +
                                                 " bytes needed, " + std::to_string(free) +
                                                 " bytes available"))
      << r.error().full_message();
}

// Each file takes whole blocks; each folder and link, and the bundle folder, a block of its own.
TEST(DiskSpace, FilesTakeWholeBlocks) {
  using Kind = TreeEntry::Kind;
  TreeRecord bundle{
      {"Contents", {Kind::directory, 0, {}}},    {"Contents/empty", {Kind::file, 0, {}}},
      {"Contents/one", {Kind::file, 1, {}}},     {"Contents/full", {Kind::file, 4096, {}}},
      {"Contents/over", {Kind::file, 4097, {}}}, {"Contents/link", {Kind::symlink, 0, "one"}}};
  struct Case {
    std::uint64_t block_size;
    std::uint64_t bytes;
  } cases[] = {
      {4096, 3 * 4096 + (0 + 1 + 1 + 2) * 4096},
      {512, 3 * 512 + 512 + 4096 + 4608},
      {1, 3 + 0 + 1 + 4096 + 4097},  // no rounding
      {0, 3 + 0 + 1 + 4096 + 4097},  // a size the file system did not tell: bytes as they are
  };
  for (const auto& c : cases)
    EXPECT_EQ(space_needed(bundle, c.block_size), c.bytes) << c.block_size;
  EXPECT_EQ(space_needed({}, 4096), 4096u);  // the bundle folder alone
}

// The copy of what was unpacked needs its bytes and an inode per entry, plus the bundle folder.
TEST(DiskSpace, CopyNeedsItsBytesAndFiles) {
  TempDir dir;
  test::SmallDisk disk(dir.path() / "disk", 1024 * 1024, 40);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path apps = dir.path() / "disk/Applications";
  fs::create_directories(apps);
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(apps.c_str(), &vfs), 0);
  const auto free_files = static_cast<std::uint64_t>(vfs.f_favail);
  auto bundle_of = [](std::uint64_t entries, std::uint64_t bytes_each) {
    TreeRecord bundle;
    for (std::uint64_t i = 0; i < entries; ++i)
      bundle["Contents/r" + std::to_string(i)] = {TreeEntry::Kind::file, bytes_each, {}};
    return bundle;
  };
  const std::uint64_t block = vfs.f_frsize;
  struct Case {
    const char* name;
    TreeRecord bundle;
    std::string message;  // empty: there is room
  } cases[] = {
      {"as many files as are free", bundle_of(free_files - 1, 10), ""},
      {"one file more", bundle_of(free_files, 10),
       "not enough disk space in " + apps.string() + ": " + std::to_string(free_files + 1) +
           " files needed, " + std::to_string(free_files) + " available"},
      {"bytes first", bundle_of(free_files, 100 * 1024),
       "not enough disk space in " + apps.string() + ": " +
           size_text(free_files * 100 * 1024 + block) + " needed, 1.0 MB available"},
      // 960 KiB of bytes, but each file ends one byte into a block of its own.
      {"whole blocks", bundle_of(30, 32 * 1024 + 1),
       "not enough disk space in " + apps.string() + ": 1.1 MB needed, 1.0 MB available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_room_for_copy(c.bundle, apps);
    EXPECT_EQ(r ? std::string() : r.error().full_message(), c.message);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::no_space);
    }
  }
}

// A failed copy names the tool's last word, unless the disk has too little room for the copy
// now: then it ran out of room, and says so.
TEST(DiskSpace, FailedCopyNamesItsCause) {
  TempDir dir;
  test::SmallDisk disk(dir.path() / "disk", 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path apps = dir.path() / "disk/Applications";
  fs::create_directories(apps);
  const TreeRecord fits{{"Contents", {TreeEntry::Kind::directory, 0, {}}},
                        {"Contents/x", {TreeEntry::Kind::file, 512 * 1024, {}}}};
  const TreeRecord too_big{{"Contents/x", {TreeEntry::Kind::file, 2 * 1024 * 1024, {}}}};
  const std::string said = "ditto: copying\nditto: Contents/x: Input/output error\n  \n";
  const std::string failed = "copying into " + apps.string() + " failed";
  struct Case {
    const char* name;
    const TreeRecord& bundle;
    std::string tool_errors, message;
  } cases[] = {
      {"the tool's last line", fits, said, failed + ": ditto: Contents/x: Input/output error"},
      {"a silent tool", fits, "", failed},
      {"no room left", too_big, said,
       "not enough disk space in " + apps.string() + ": 2.0 MB needed, 1.0 MB available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerError failure = copy_failure(c.bundle, apps, c.tool_errors);
    EXPECT_EQ(failure.full_message(), c.message);
    EXPECT_EQ(failure.kind() == ErrorKind::no_space, &c.bundle == &too_big);
  }
}

}  // namespace
}  // namespace kelp::install
