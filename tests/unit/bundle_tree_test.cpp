#include "install/bundle_tree.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "server_process.hpp"
#include "small_disk.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::as_unprivileged;
using test::NOBODY;
using test::TempDir;
using test::write_file;

// A user who may not write into the bundle's own read-only folders can still remove the tree.
TEST(RemoveTree, ReadOnlyFoldersOfOursGo) {
  TempDir dir;
  const fs::path mine = dir.path() / "mine";
  write_file(mine / "tree/a/b/file", "x");
  fs::create_symlink(dir.path() / "outside", mine / "tree/a/link");
  fs::create_directories(dir.path() / "outside");
  if (::geteuid() == 0) {
    for (const auto& p :
         {mine, mine / "tree", mine / "tree/a", mine / "tree/a/b", mine / "tree/a/b/file"})
      ASSERT_EQ(::lchown(p.c_str(), NOBODY, NOBODY), 0);
    fs::permissions(dir.path(), fs::perms(0755));
  }
  fs::permissions(mine / "tree/a/b", fs::perms(0555));
  fs::permissions(mine / "tree/a", fs::perms(0500));
  fs::permissions(mine / "tree", fs::perms(0555));
  EXPECT_EQ(as_unprivileged([&] { return std::to_string(remove_tree(mine / "tree")); }), "0");
  EXPECT_FALSE(fs::exists(mine / "tree"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "outside"));
}

}  // namespace
}  // namespace kelp::install
