// What stays of another user's bundle: a user who shares the install folder may move it but not
// empty it. Needs root, to be two other users in turn.
#include "install/left_over.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "files.hpp"
#include "process.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;

constexpr gid_t GROUP = 42420;
constexpr uid_t ANA = 42421, BEN = 42422;

// What `body` says when run as `uid` (in GROUP) in a process of its own.
std::string as_user(uid_t uid, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const bool became = ::setgroups(0, nullptr) == 0 && ::setgid(GROUP) == 0 && ::setuid(uid) == 0;
    const std::string said = became ? body() : "cannot become the user";
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(fds[0]);
  test::wait_child(pid);
  return said;
}

std::string removed_as(uid_t uid, const fs::path& path) {
  return as_user(uid, [&] {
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
    EXPECT_EQ(as_user(ANA,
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
