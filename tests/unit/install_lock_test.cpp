#include "install/install_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "files.hpp"
#include "install/leftovers.hpp"
#include "os_error.hpp"
#include "process.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;

std::string refusal(const fs::path& dir) {
  return "another installation of Kelp Studio is running in " + dir.string() +
         "; try again when it has finished";
}

// Held: a second taker is refused at once; released (its file removed) when the holder ends.
TEST(InstallLock, OneHolderPerFolder) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  {
    auto held = lock_install_dir(dir.path());
    ASSERT_TRUE(held) << held.error().full_message();
    EXPECT_TRUE(fs::exists(file));
    auto second = lock_install_dir(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().full_message(), refusal(dir.path()));
    EXPECT_EQ(second.error().kind(), ErrorKind::busy);
  }
  EXPECT_FALSE(fs::exists(file));
  auto again = lock_install_dir(dir.path());
  EXPECT_TRUE(again) << again.error().full_message();
}

// Another process holding it (python's flock, the same kernel lock) refuses us; killed, it lets go.
TEST(InstallLock, KilledHolderReleasesIt) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  const fs::path ready = dir.path() / "ready";
  const pid_t holder = test::spawn_child({KELP_TEST_PYTHON, "-c",
                                          "import fcntl, sys, time\n"
                                          "f = open(sys.argv[1], 'a')\n"
                                          "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                          "open(sys.argv[2], 'w').close()\n"
                                          "time.sleep(60)\n",
                                          file.string(), ready.string()});
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(ready));
  auto refused = lock_install_dir(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_message(), refusal(dir.path()));
  ::kill(holder, SIGKILL);
  test::wait_child(holder);
  auto taken = lock_install_dir(dir.path());
  EXPECT_TRUE(taken) << taken.error().full_message();
}

// A lock file whose name was removed by its holder is not a lock: the next taker makes its own.
TEST(InstallLock, ARemovedFileIsNotHeld) {
  test::TempDir dir;
  auto first = lock_install_dir(dir.path());
  ASSERT_TRUE(first);
  fs::remove(dir.path() / ".Kelp Studio.app.lock");
  auto second = lock_install_dir(dir.path());
  EXPECT_TRUE(second) << second.error().full_message();
}

// A killed run's lock file, which no run holds, is simply taken by the next run, which removes it
// when it ends; a clean-up leaves it (and a held one) where it is, and makes none.
TEST(InstallLock, AnUnheldLockFileIsTakenAndTheCleanUpLeavesIt) {
  test::TempDir dir, temp;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  clean_leftovers(dir.path(), temp.path());
  EXPECT_FALSE(fs::exists(file));
  test::write_file(file, "");  // as a killed run leaves it: unlocked
  clean_leftovers(dir.path(), temp.path());
  EXPECT_TRUE(fs::exists(file));
  {
    auto held = lock_install_dir(dir.path());
    ASSERT_TRUE(held) << held.error().full_message();
    clean_leftovers(dir.path(), temp.path());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(lock_install_dir(dir.path()));  // still held
  }
  EXPECT_FALSE(fs::exists(file));
}

// What is planted at the lock's name is never followed, opened or waited on, and the text names
// it, says what it is and how to get past it.
TEST(InstallLock, PlantedEntriesAreNamed) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  const fs::path target = dir.path() / "target";
  struct Case {
    const char* kind;
    std::function<void()> plant;
  } cases[] = {
      {"a symbolic link", [&] { fs::create_symlink(target, file); }},
      {"a symbolic link",
       [&] {  // to a lock file that would serve, were it followed
         test::write_file(target, "");
         fs::create_symlink(target, file);
       }},
      {"a folder", [&] { fs::create_directory(file); }},
      {"a named pipe (FIFO)", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(file);
    fs::remove_all(target);
    c.plant();
    const bool target_there = fs::exists(target);
    const auto started = std::chrono::steady_clock::now();
    auto lock = lock_install_dir(dir.path());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().full_message(),
              file.string() + " is " + c.kind + ", not a lock file; remove it, then try again");
    EXPECT_EQ(fs::exists(target), target_there) << "the link was followed";
  }
  fs::remove_all(file);
  EXPECT_TRUE(lock_install_dir(dir.path()));  // gone: the folder's lock works again
}

// Two users who share an install folder (group-writable, as /Applications is for admins), each
// in a process of its own. Needs root to become them; the ids need no accounts.
class SharedFolder : public ::testing::Test {
 protected:
  static constexpr gid_t GROUP = 42420;
  static constexpr uid_t ANA = 42421, BEN = 42422;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two other users";
    fs::permissions(top_.path(), fs::perms(0755));
    fs::create_directory(apps_);
    ASSERT_EQ(::chown(apps_.c_str(), 0, GROUP), 0);
    fs::permissions(apps_, fs::perms(0775));
  }

  // This process as `uid` in GROUP alone, with umask 077.
  static bool become(uid_t uid) {
    ::umask(077);
    return test::become_user(uid, GROUP);
  }

  // Runs `body` as `uid` in GROUP, with umask 077, in a child process; returns what it reports.
  static std::string as_user(uid_t uid, const std::function<std::string()>& body) {
    return test::as_user(uid, GROUP, [&] {
      ::umask(077);
      return body();
    });
  }

  // Takes the lock as `uid` and, with `release`, lets it go as a run that ends does; without,
  // drops it as a killed run does. "taken" or the error.
  std::string take(uid_t uid, bool release) {
    return as_user(uid, [&] {
      auto lock = lock_install_dir(apps_);
      if (!lock) return lock.error().full_message();
      // Kept past the body's end, to the child's _exit, unless it is released.
      if (!release) (void)new InstallLock(std::move(*lock));
      return std::string("taken");
    });
  }

  test::TempDir top_;
  const fs::path apps_ = top_.path() / "Applications";
  const fs::path file_ = apps_ / ".Kelp Studio.app.lock";
};

// A lock file another user's killed run left (under a strict umask) serves the other user, whose
// ending run removes it; so does one an earlier installer left unreadable, which is replaced.
TEST_F(SharedFolder, AnotherUsersLockFileIsUsedOrReplaced) {
  ASSERT_EQ(take(ANA, false), "taken");
  struct stat st {};
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ANA);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "not readable by the other users of the folder";
  EXPECT_EQ(take(BEN, true), "taken");
  EXPECT_FALSE(fs::exists(file_));

  ASSERT_EQ(take(ANA, false), "taken");
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  EXPECT_EQ(take(BEN, false), "taken");
  ASSERT_EQ(::lstat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, BEN);
}

// In a folder with the sticky bit (only an entry's owner may remove it) the other user's file is
// used and stays; an unreadable one cannot be replaced, and the text names it.
TEST_F(SharedFolder, ASharedFolderWithTheStickyBit) {
  fs::permissions(apps_, fs::perms(01775));
  ASSERT_EQ(take(ANA, false), "taken");
  EXPECT_EQ(take(BEN, true), "taken");
  EXPECT_TRUE(fs::exists(file_));
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  EXPECT_EQ(take(BEN, true), "cannot replace the lock file " + file_.string() +
                                 " of another user: " + test::os_error(EPERM));
  EXPECT_EQ(take(ANA, true), "taken");  // its owner's run takes it, and removes it when it ends
  EXPECT_FALSE(fs::exists(file_));
}

// Held by one user, the lock refuses the other in the ordinary words, not with a permission
// error; let go, it is the other's.
TEST_F(SharedFolder, AHeldLockRefusesTheOtherUserPlainly) {
  const fs::path ready = apps_ / "ready";
  const pid_t holder = ::fork();
  if (holder == 0) {
    if (!become(ANA)) ::_exit(1);
    auto lock = lock_install_dir(apps_);
    test::write_file(ready, lock ? "" : lock.error().full_message());
    ::sleep(60);
    ::_exit(0);
  }
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) ::usleep(10000);
  EXPECT_EQ(test::read_file(ready), "");
  EXPECT_EQ(take(BEN, true), refusal(apps_));
  ::kill(holder, SIGKILL);
  test::wait_child(holder);
  for (int i = 0; i < 500 && take(BEN, true) != "taken"; ++i) ::usleep(10000);
  EXPECT_EQ(take(BEN, true), "taken");
}

// The clean-up of release_info (or of another run) in a loop, while runs start one after the
// other, each finding the lock file a killed run left: no start may be refused, since no run
// holds the lock when it starts.
TEST(InstallLock, ACleanUpNeverRefusesARunStartingThen) {
  constexpr int ROUNDS = 2000;
  test::TempDir dir, temp;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  std::atomic<bool> done{false};
  std::atomic<int> cleanups{0};
  std::thread cleaner([&] {
    while (!done) {
      clean_leftovers(dir.path(), temp.path());
      ++cleanups;
    }
  });
  int rounds = 0, refused = 0;
  std::string first;
  const auto started = std::chrono::steady_clock::now();
  for (; rounds < ROUNDS && std::chrono::steady_clock::now() - started < std::chrono::seconds(30);
       ++rounds) {
    test::write_file(file, "");  // as a killed run leaves it
    auto lock = lock_install_dir(dir.path());
    if (!lock && refused++ == 0) first = lock.error().full_message();
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(rounds, ROUNDS) << "too slow";
  EXPECT_EQ(refused, 0) << first;
  EXPECT_GT(cleanups, ROUNDS / 10) << "the clean-up hardly ran beside the starts";
}

}  // namespace
}  // namespace kelp::install
