/*
 * Runs the staged install on real folders in a temporary directory, with small shell scripts
 * standing in for the copy and quarantine tools. The fixture builds a freshly unpacked bundle, and
 * place() takes it through stage_bundle, swap_in and clear_quarantine; the order matters because
 * the swap consumes the staged copy and the quarantine is cleared at the final path. Tests swap a
 * tool in settings_ or plant something in the bundle's place first, then judge by file contents,
 * by the names left in the install folder and by the tools' logs. Those logs lie under dir_ as
 * well, so fresh() wipes them with the rest.
 */
#include "install/placement.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fake_tool.hpp"
#include "install/run_mark.hpp"
#include "os_error.hpp"
#include "server_process.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::bracketed;
using test::logged_calls;
using test::make_fake_tool;
using test::read_file;
using test::TempDir;
using test::write_file;

// Directory iteration has no fixed order, so the names are sorted before they are compared. Names
// with a leading dot are listed too, which is how a leftover staging copy would show.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // Starts over: nothing installed, a freshly unpacked bundle, recording tools.
  void fresh() {
    // Only the contents go, so paths built from dir_ stay valid. A symbolic link is removed
    // itself, without touching its target.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    // The unpacked bundle, with an executable, a framework link and a fixed time.
    write_file(bundle() / "Contents/MacOS/Kelp Studio", "new");
    // The first test expects this mode, the link and the fixed time below on the installed copy,
    // so they show whether metadata survives along with the bytes.
    fs::permissions(bundle() / "Contents/MacOS/Kelp Studio", fs::perms(0755));
    // Nothing named A is created in Contents, so the link dangles: it can only be recorded and
    // copied as a link, not through its target.
    fs::create_directory_symlink("A", bundle() / "Contents/Versions-Current");
    fs::last_write_time(bundle() / "Contents/MacOS/Kelp Studio",
                        fs::file_time_type(std::chrono::hours(400000)));
    // exec puts the real copy program in the shell's place, so its exit status is the tool's.
    // KELP_TEST_DITTO has to be a string literal, since it is joined to its neighbours at compile
    // time.
    settings_.tools.ditto = ditto("exec '" KELP_TEST_DITTO "' \"$1\" \"$2\"");
    settings_.tools.xattr = make_fake_tool(dir_.path() / "xattr", log("xattr"));
  }

  fs::path temp() const { return dir_.path() / "tmp"; }
  fs::path bundle() const { return temp() / "Kelp Studio.app"; }
  fs::path install_dir() const { return dir_.path() / "Apps" / "nested"; }
  fs::path installed() const { return install_dir() / "Kelp Studio.app"; }
  fs::path log(const std::string& tool) const { return dir_.path() / (tool + ".log"); }
  // Writes to the same script path and log each time, so a test's own body replaces the one
  // fresh() set up.
  fs::path ditto(const std::string& body) const {
    return make_fake_tool(dir_.path() / "ditto", log("ditto"), body);
  }
  // The staging copy is a hidden sibling of the installed bundle, with this run's mark at the end
  // of its name. Tests compare the exact path, so it must change together with the name
  // stage_bundle builds.
  std::string staging() const {
    return (install_dir() / (".Kelp Studio.app.installing-" + mark_text(this_run()))).string();
  }
  void install_previous() { write_file(installed() / "Contents/MacOS/Kelp Studio", "old"); }

  // What the unpacker would have recorded: the bundle as it lies in the temporary folder.
  UnpackedBundle unpacked() const {
    // The record has to be taken while the bundle still lies in temp(), as staging checks the copy
    // against it. ASSERT cannot be used in a function that returns a value, so a failed record is
    // reported and an empty one stands in.
    auto record = record_tree(bundle());
    EXPECT_TRUE(record);
    return {TempFolder(temp()), record ? *record : TreeRecord{}};
  }
  // The install run's order with nothing between: stage, swap, clear the quarantine.
  Result<void> place(const fs::path& dir) {
    auto staged = stage_bundle(settings_, unpacked(), dir);
    if (!staged) return pass_on(std::move(staged));
    // Read before the move below, which hands the staged copy over to swap_in.
    const fs::path destination = staged->destination();
    auto swapped = swap_in(std::move(*staged));
    if (!swapped) return pass_on(std::move(swapped));
    EXPECT_EQ(*swapped, std::nullopt);  // the old bundle is ours, and gone
    // Nothing from this step reaches the result: once the swap has succeeded, place() reports
    // success.
    clear_quarantine(settings_, destination);
    return {};
  }
  Result<void> place() { return place(install_dir()); }

  TempDir dir_;
  Settings settings_;
};

TEST_F(Placement, CopiesIntoPlaceAndClearsQuarantine) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "update" : "first install, folders created");
    if (previous) {
      fresh();
      install_previous();
      // Only the old bundle has this file; it would survive if the new bundle were merged over the
      // old one instead of replacing it.
      write_file(installed() / "Contents/Resources/stale", "stale");
    }
    auto r = place();
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "new");
    EXPECT_FALSE(fs::exists(installed() / "Contents/Resources/stale"));
    EXPECT_EQ(fs::status(installed() / "Contents/MacOS/Kelp Studio").permissions() & fs::perms::all,
              fs::perms(0755));
    EXPECT_EQ(fs::last_write_time(installed() / "Contents/MacOS/Kelp Studio"),
              fs::file_time_type(std::chrono::hours(400000)));
    EXPECT_EQ(fs::read_symlink(installed() / "Contents/Versions-Current"), "A");
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
    // A single copy, and into the staging path: the tool is never pointed at the installed bundle
    // itself.
    EXPECT_EQ(logged_calls(log("ditto")),
              std::vector<std::string>{bracketed({bundle().string(), staging()})});
    EXPECT_EQ(
        logged_calls(log("xattr")),
        std::vector<std::string>{bracketed({"-dr", "com.apple.quarantine", installed().string()})});
    fs::remove(log("ditto"));
    fs::remove(log("xattr"));
  }
}

// The link leads to a complete bundle elsewhere. A swap that followed it would overwrite "theirs";
// replacing the link alone leaves that bundle intact.
TEST_F(Placement, SymbolicLinkInTheBundlesPlaceIsReplacedAlone) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  write_file(elsewhere / "Contents/MacOS/Kelp Studio", "theirs");
  fs::create_directories(install_dir());
  fs::create_directory_symlink(elsewhere, installed());
  ASSERT_TRUE(place());
  EXPECT_FALSE(fs::is_symlink(installed()));
  EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "new");
  EXPECT_EQ(read_file(elsewhere / "Contents/MacOS/Kelp Studio"), "theirs");
}

TEST_F(Placement, QuarantineToolOutcomeIsIgnored) {
  // $$ is the script's own process id, so the second body dies by a signal instead of exiting with
  // a status.
  for (std::string body : {"exit 1", "kill -9 $$"}) {
    SCOPED_TRACE(body);
    fresh();
    settings_.tools.xattr = make_fake_tool(dir_.path() / "xattr", log("xattr"), body);
    EXPECT_TRUE(place());
  }
  fresh();
  // The third outcome is a tool that cannot even be started.
  settings_.tools.xattr = dir_.path() / "no-such-xattr";
  EXPECT_TRUE(place());
}

// Every failure keeps the bundle that was installed and leaves neither the unpacked tree nor a
// staging copy behind.
TEST_F(Placement, FailuresKeepThePreviousBundle) {
  const std::string copy_failed = "copying into " + install_dir().string() + " failed";
  struct Case {
    const char* name;
    // The last four scripts exit with 0, so their failures can only come from comparing the staged
    // tree with the record.
    std::string ditto_body;  // "" for a copy tool that does not exist
    // In the shortened case the three bytes of "new" are overwritten by a single n, hence 1 bytes
    // against 3.
    std::string message;
  } cases[] = {
      {"copy tool exits 1 after a partial copy", "mkdir -p \"$2/Contents\"; exit 1", copy_failed},
      {"copy tool killed by a signal", "kill -9 $$", copy_failed},
      {"copy tool missing", "", test::os_error(ENOENT)},
      {"copy shortens a file and says it succeeded",
       "'" KELP_TEST_DITTO "' \"$1\" \"$2\" && printf n > \"$2/Contents/MacOS/Kelp Studio\"",
       copy_failed + ": `Contents/MacOS/Kelp Studio` holds 1 bytes, unpacked 3"},
      {"copy adds a file", "'" KELP_TEST_DITTO "' \"$1\" \"$2\" && touch \"$2/Contents/extra\"",
       copy_failed + ": `Contents/extra` was not in the package"},
      {"copy leaves a file out",
       "'" KELP_TEST_DITTO "' \"$1\" \"$2\" && rm \"$2/Contents/MacOS/Kelp Studio\"",
       copy_failed + ": `Contents/MacOS/Kelp Studio` is missing"},
      {"copy makes a link a folder",
       "'" KELP_TEST_DITTO "' \"$1\" \"$2\" && rm \"$2/Contents/Versions-Current\" && mkdir "
       "\"$2/Contents/Versions-Current\"",
       copy_failed + ": `Contents/Versions-Current` is a directory, unpacked as a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    install_previous();
    if (c.ditto_body.empty()) {
      settings_.tools.ditto = dir_.path() / "no-such-ditto";
    } else {
      settings_.tools.ditto = ditto(c.ditto_body);
    }
    auto r = place();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(), c.message);
    EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "old");
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(staging()));
    // No log means the quarantine step was never reached.
    EXPECT_FALSE(fs::exists(log("xattr")));
    fs::remove_all(temp());
  }
}

TEST_F(Placement, WhatCannotBeReplacedFailsBeforeCopying) {
  // What is in the bundle's place and is not a folder stays as it is.
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"plain file", [&] { write_file(installed(), "a file"); }},
      {"FIFO",
       [&] {
         fs::create_directories(install_dir());
         // A failed assertion here leaves only the lambda; the test is marked failed but the loop
         // goes on.
         ASSERT_EQ(::mkfifo(installed().c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.make();
    // symlink_status looks at the entry itself and does not open it, so a FIFO cannot block the
    // test.
    const auto type = fs::symlink_status(installed()).type();
    auto r = place();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_message(),
              installed().string() + " is not an app bundle: " + test::os_error(ENOTDIR));
    EXPECT_EQ(fs::symlink_status(installed()).type(), type);
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_FALSE(fs::exists(log("ditto")));
    EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
  }

  // An install directory that cannot be created.
  fresh();
  // A plain file as the parent makes creating Apps beneath it fail with ENOTDIR.
  write_file(dir_.path() / "blocker", "file");
  auto r = place(dir_.path() / "blocker" / "Apps");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "cannot create the install folder " +
                                          (dir_.path() / "blocker/Apps").string() + ": " +
                                          test::os_error(ENOTDIR));
  EXPECT_FALSE(fs::exists(temp()));
}

// Another installer's first install lands between our copy and our move: theirs stays.
TEST_F(Placement, BundleThatAppearsMeanwhileIsLeftAlone) {
  // The place is free when staging begins; the script fills it after its own copy is done, so the
  // clash is first met at the swap.
  settings_.tools.ditto =
      ditto("'" KELP_TEST_DITTO "' \"$1\" \"$2\" && mkdir '" + installed().string() +
            "' && echo theirs > '" + installed().string() + "/mark'");
  auto r = place();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(),
            installed().string() + " appeared while installing; try again");
  EXPECT_EQ(read_file(installed() / "mark"), "theirs\n");
  EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
  EXPECT_FALSE(fs::exists(temp()));
}

// The folder it is given, whatever the environment says by then: the run resolved it once.
TEST_F(Placement, KeepsToTheFolderItIsGiven) {
  test::ScopedEnv env;
  env.set("KELP_STUDIO_INSTALLER_DIR", (dir_.path() / "elsewhere").string());
  auto r = place();
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "new");
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
}

// A copy that a stop ends fails as the stop, not as a failed copy, and leaves nothing staged.
TEST_F(Placement, StoppedCopyFailsAsCancelled) {
  install_previous();
  const fs::path started = dir_.path() / "started";
  // The marker file tells the stopper that the copy is running. With exec the sleep takes over the
  // shell's process, so no separate child is left to end.
  settings_.tools.ditto = ditto("touch '" + started.string() + "'; exec sleep 30");
  StopSource source;
  auto stopper = std::async(std::launch::async, [&] {
    // Waits at most 1000 times 10 ms, about 10 s, then asks for the stop even if the tool never
    // started.
    for (int i = 0; i < 1000 && !fs::exists(started); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto staged = stage_bundle(settings_, unpacked(), install_dir(), source.token());
  stopper.get();
  // The tool would sleep for 30 s, so returning within 5 s shows it was ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().full_message(), "installation cancelled");
  EXPECT_EQ(staged.error().kind(), ErrorKind::cancelled);
  EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
  EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "old");
}

// A staged copy that is never swapped in removes itself and leaves the installed bundle as it
// was; one that is swapped in stays, in the bundle's place.
TEST_F(Placement, StagedCopyGoesUnlessSwappedIn) {
  install_previous();
  {
    // The enclosing block ends the staged copy's life without a swap, so the checks after it see
    // what its destruction leaves.
    auto staged = stage_bundle(settings_, unpacked(), install_dir());
    ASSERT_TRUE(staged) << staged.error().full_message();
    EXPECT_EQ(staged->path().string(), staging());
    EXPECT_EQ(staged->destination(), installed());
    EXPECT_EQ(read_file(staged->path() / "Contents/MacOS/Kelp Studio"), "new");
    EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "old");
    EXPECT_FALSE(fs::exists(log("xattr")));
  }
  EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
  EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "old");

  fresh();
  install_previous();
  auto staged = stage_bundle(settings_, unpacked(), install_dir());
  ASSERT_TRUE(staged) << staged.error().full_message();
  auto swapped = swap_in(std::move(*staged));
  ASSERT_TRUE(swapped) << swapped.error().full_message();
  EXPECT_EQ(names_in(install_dir()), std::vector<std::string>{"Kelp Studio.app"});
  EXPECT_EQ(read_file(installed() / "Contents/MacOS/Kelp Studio"), "new");
}

}  // namespace
}  // namespace kelp::install
