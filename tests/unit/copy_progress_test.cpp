#include "install/copy_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files.hpp"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using install::TreeEntry;
using install::TreeRecord;

TreeEntry entry(TreeEntry::Kind kind, std::uint64_t size = 0) {
  TreeEntry e;
  e.kind = kind;
  e.size = size;
  return e;
}

TreeRecord bundle() {
  TreeEntry link = entry(TreeEntry::Kind::symlink);
  link.target = "a";
  return {{"Contents", entry(TreeEntry::Kind::directory)},
          {"Contents/a", entry(TreeEntry::Kind::file, 100)},
          {"Contents/b", entry(TreeEntry::Kind::file, 50)},
          {"Contents/c", entry(TreeEntry::Kind::file, 10)},
          {"Contents/link", link}};
}

// What is there counts, each file up to its unpacked size: a missing file nothing, a file being
// written what it holds, a folder or a link in a file's place nothing, links never.
TEST(CopyProgress, StagedBytesCountWhatTheCopyHolds) {
  test::TempDir dir;
  const fs::path staging = dir.path() / "staging";
  EXPECT_EQ(install::file_bytes(bundle()), 160u);
  EXPECT_EQ(install::staged_bytes(bundle(), staging), 0u);
  test::write_file(staging / "Contents/a", std::string(100, 'a'));
  test::write_file(staging / "Contents/b", std::string(20, 'b'));  // being written
  fs::create_directories(staging / "Contents/c");                  // not a file
  fs::create_symlink("a", staging / "Contents/link");
  EXPECT_EQ(install::staged_bytes(bundle(), staging), 120u);
  test::write_file(staging / "Contents/b", std::string(80, 'b'));  // longer than unpacked
  EXPECT_EQ(install::staged_bytes(bundle(), staging), 150u);
}

// The watch tells the count as it grows, and nothing once it is gone.
TEST(CopyProgress, WatchTellsGrowthWhileItLives) {
  test::TempDir dir;
  const fs::path staging = dir.path() / "staging";
  const TreeRecord record = bundle();
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  const auto told_count = [&] {
    std::lock_guard lock(mutex);
    return told.size();
  };
  // (Waits up to 10 s for the watch's thread, however busy the machine.)
  const auto wait_for_count = [&](std::size_t n) {
    for (int i = 0; i < 1000 && told_count() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return told_count();
  };
  {
    install::CopyWatch watch(
        record, staging,
        [&](std::uint64_t staged, std::uint64_t total) {
          std::lock_guard lock(mutex);
          told.emplace_back(staged, total);
        },
        std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(told_count(), 0u) << "nothing there: nothing told";
    test::write_file(staging / "Contents/a", std::string(100, 'a'));
    EXPECT_EQ(wait_for_count(1), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(told_count(), 1u) << "no growth: nothing more told";
    test::write_file(staging / "Contents/c", std::string(10, 'c'));
    EXPECT_EQ(wait_for_count(2), 2u);
  }
  test::write_file(staging / "Contents/b", std::string(50, 'b'));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{100, 160}, {110, 160}}));
}

}  // namespace
}  // namespace kelp
