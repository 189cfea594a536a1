#include "install/install_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "files.hpp"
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

// A killed run's lock file is removed by the next clean-up; a held one, or none, stays as it is.
TEST(InstallLock, StaleLockFileIsRemoved) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  remove_stale_lock(dir.path());
  EXPECT_FALSE(fs::exists(file));  // none is made
  test::write_file(file, "");      // as a killed run leaves it: unlocked
  remove_stale_lock(dir.path());
  EXPECT_FALSE(fs::exists(file));
  auto held = lock_install_dir(dir.path());
  ASSERT_TRUE(held);
  remove_stale_lock(dir.path());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(lock_install_dir(dir.path()));  // still held
}

// What is planted at the lock's name is never followed or waited on.
TEST(InstallLock, PlantedEntriesRefuseTheLock) {
  test::TempDir dir;
  const fs::path file = dir.path() / ".Kelp Studio.app.lock";
  fs::create_symlink(dir.path() / "target", file);
  auto link = lock_install_dir(dir.path());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().full_message(),
            "cannot write to " + dir.path().string() + ": " + test::os_error(ELOOP));
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = lock_install_dir(dir.path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().full_message(),
            "cannot write to " + dir.path().string() + ": " + test::os_error(EEXIST));
}

}  // namespace
}  // namespace kelp::install
