// What stays of another user's bundle: a user who shares the install folder may move it but not
// empty it. Needs root, to be two other users in turn.
#include "install/left_over.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "files.hpp"
#include "process.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;

constexpr gid_t GROUP = 42420;
constexpr uid_t ANA = 42421, BEN = 42422;

std::string removed_as(uid_t uid, const fs::path& path) {
  return test::as_user(uid, GROUP, [&] {
    auto left = remove_unless_others(path);
    if (!left) return std::string("removed or ours");
    return left->owner + " at " + left->path.string();
  });
}

TEST(LeftOver, AnotherUsersBundleStaysAndIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two other users";
  test::TempDir top;
  fs::permissions(top.path(), fs::perms(0755));
  const fs::path apps = top.path() / "Applications";
  fs::create_directory(apps);
  ASSERT_EQ(::chown(apps.c_str(), 0, GROUP), 0);
  fs::permissions(apps, fs::perms(0775));
  const fs::path bundle = apps / ".Kelp Studio.app.installing-7-8";
  // Ana's bundle, as the copy tool leaves it: folders 0755, in the shared group.
  const auto make_anas = [&] {
    EXPECT_EQ(test::as_user(ANA, GROUP,
                            [&] {
                              test::write_file(bundle / "Contents/MacOS/Kelp Studio", "app");
                              fs::permissions(bundle / "Contents/MacOS", fs::perms(0755));
                              return std::string("made");
                            }),
              "made");
  };
  make_anas();
  // Ben may not write into it: it is left as it is, without a try, and named as ana's (no account
  // has the id here).
  EXPECT_EQ(removed_as(BEN, bundle), "user 42421 at " + bundle.string());
  EXPECT_EQ(test::read_file(bundle / "Contents/MacOS/Kelp Studio"), "app");
  // Writable at the top, not below: what can go goes, and it is named all the same.
  fs::permissions(bundle, fs::perms(0777));
  EXPECT_EQ(removed_as(BEN, bundle), "user 42421 at " + bundle.string());
  EXPECT_TRUE(fs::exists(bundle / "Contents/MacOS/Kelp Studio"));
  // Its owner removes it; so does root, and nobody's own tree is reported.
  EXPECT_EQ(removed_as(ANA, bundle), "removed or ours");
  EXPECT_FALSE(fs::exists(bundle));
  make_anas();
  EXPECT_EQ(remove_unless_others(bundle), std::nullopt);
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(user_name(0), "root");
}

}  // namespace
}  // namespace kelp::install
