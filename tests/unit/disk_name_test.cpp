#include "install/disk_name.hpp"

#include <gtest/gtest.h>

#include "files.hpp"
#include "small_disk.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;

TEST(DiskName, TheMountPointOfWhatHoldsThePath) {
  test::TempDir dir;
  test::SmallDisk disk(dir.path() / "disk", 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  fs::create_directories(dir.path() / "disk/a/b");
  fs::create_directory_symlink(dir.path() / "disk/a", dir.path() / "link");
  const std::string mounted = (dir.path() / "disk").string();
  struct Case {
    fs::path path;
    std::string disk;
  } cases[] = {
      {dir.path() / "disk/a/b", mounted},
      {dir.path() / "disk", mounted},
      {dir.path() / "disk/a/not/made/yet", mounted},  // where it would be made
      {dir.path() / "link/b", mounted},               // followed to the disk it is on
      {dir.path() / "disk/a/../a/b/", mounted},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(disk_name(c.path), c.disk);
  }
  // Beside the small disk, the folder is on the disk the test's folder is on.
  EXPECT_EQ(disk_name(dir.path()), disk_name(dir.path().parent_path()));
  EXPECT_NE(disk_name(dir.path()), mounted);
}

}  // namespace
}  // namespace kelp::install
