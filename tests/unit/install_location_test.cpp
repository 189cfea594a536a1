/*
 * Checks how the install folder is chosen and how the version of the bundle in it is read. The
 * fixture points the system folder and HOME into a temporary directory and clears the override
 * variable, so each test starts from the system folder and changes just what it is about. The
 * folder tests go through the order of choice: override, system folder if a probe file can be
 * written there, then Applications under HOME. The version tests pass the resolved folder to
 * read_installed_version, first with a scripted tool whose output and exit are set per case, then
 * with kelp-plutil on property lists made by libplist.
 */
#include "release/install_location.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string_view>

#include "fake_tool.hpp"
#include "server_process.hpp"

namespace kelp::release {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A fake property list tool that logs its calls to DIR/plutil.log (a fresh log each time),
// prints `output`, and noise on its error stream, and exits as told.
fs::path fake_plutil(const fs::path& dir, std::string_view output,
                     std::string_view exit_command = "exit 0") {
  fs::remove(dir / "plutil.log");
  // The output becomes printf's format inside single quotes, so the script decodes its backslash
  // escapes, and it must hold no single quote or percent sign.
  return test::make_fake_tool(
      dir / "fake-plutil", dir / "plutil.log",
      "echo noise >&2\nprintf '" + std::string(output) + "'\n" + std::string(exit_command));
}

// The mark of the process that probes, as install/run_mark makes them.
constexpr std::string_view MARK = "4242-77";

class InstallLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.system_applications_dir = apps();
    // No tool can be started by default; a test that expects a version has to set its own.
    settings_.tools.plutil = dir_.path() / "no-such-tool";
    fs::create_directories(apps());
    env_.unset(INSTALL_DIR_VARIABLE);
    env_.set("HOME", (dir_.path() / "home").string());
  }
  fs::path apps() const { return dir_.path() / "Applications"; }
  // Spelled out instead of built with write_probe_name, so a changed name fails the tests. The
  // suffix has to match MARK.
  fs::path probe() const { return apps() / ".kelp-studio-write-test-4242-77"; }

  TempDir dir_;
  ScopedEnv env_;
  Settings settings_;
};

// An empty value still counts as an override: it gives an empty folder and a relative bundle path,
// not the system folder.
TEST_F(InstallLocationTest, OverrideIsTakenUnchangedAndNothingIsProbed) {
  struct Case {
    std::string value, dir, bundle;
  } cases[] = {
      {"/opt/kelp", "/opt/kelp", "/opt/kelp/Kelp Studio.app"},
      {"/opt/kelp/", "/opt/kelp/", "/opt/kelp/Kelp Studio.app"},
      {"", "", "Kelp Studio.app"},
      {"rel ative", "rel ative", "rel ative/Kelp Studio.app"},
      {"/opt/k\xFF\xFE", "/opt/k\xFF\xFE", "/opt/k\xFF\xFE/Kelp Studio.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env_.set(INSTALL_DIR_VARIABLE, c.value);
    // The file is the witness: a probe would use this very name and replace or remove it, so its
    // unchanged text shows that none was made.
    write_file(probe(), "left by an earlier run");
    EXPECT_EQ(resolve_install_dir(settings_, MARK).native(), c.dir);
    EXPECT_FALSE(resolve_install_folder(settings_, MARK).fallback)
        << "asked for, not fallen back to";
    EXPECT_EQ(app_bundle_path(resolve_install_dir(settings_, MARK)).native(), c.bundle);
    EXPECT_EQ(test::read_file(probe()), "left by an earlier run");
  }
}

// The probe carries the prober's mark and goes again; a stale one of that mark is replaced, and
// another process's (or an unmarked one of earlier installers) is not this call's to touch.
TEST_F(InstallLocationTest, WritableSystemFolderWinsAndKeepsNoProbe) {
  EXPECT_EQ(write_probe_name(MARK), ".kelp-studio-write-test-4242-77");
  EXPECT_EQ(resolve_install_dir(settings_, MARK), apps());
  EXPECT_FALSE(resolve_install_folder(settings_, MARK).fallback);
  EXPECT_TRUE(fs::is_empty(apps()));

  // Read-only, so that for any user but root it can't just be opened for writing; it has to be
  // removed first.
  write_file(probe(), "stale", fs::perms::owner_read);
  write_file(apps() / ".kelp-studio-write-test", "an earlier installer's");
  write_file(apps() / ".kelp-studio-write-test-4243-77", "another process's");
  EXPECT_EQ(app_bundle_path(resolve_install_dir(settings_, MARK)), apps() / "Kelp Studio.app");
  EXPECT_FALSE(fs::exists(probe()));
  // 22 is the length of the text written above, so the file was neither emptied nor replaced by an
  // empty probe.
  EXPECT_EQ(fs::file_size(apps() / ".kelp-studio-write-test"), 22u);
  EXPECT_TRUE(fs::exists(apps() / ".kelp-studio-write-test-4243-77"));
}

TEST_F(InstallLocationTest, FallsBackToHomeApplications) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"home set", "/home/k", "/home/k/Applications"},
      {"home ends in a slash", "/home/k/", "/home/k/Applications"},
      {"home empty", "", "Applications"},
      {"home unset", std::nullopt, "Applications"},
  };
  // SetUp has made apps(), so a path that doesn't exist is needed for the probe to fail.
  settings_.system_applications_dir = dir_.path() / "missing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment carries over from one case to the next, so each case must set or unset HOME
    // itself.
    if (c.home)
      env_.set("HOME", *c.home);
    else
      env_.unset("HOME");
    EXPECT_EQ(resolve_install_dir(settings_, MARK).native(), c.expected);
    const auto chosen = resolve_install_folder(settings_, MARK);
    EXPECT_EQ(chosen.dir.native(), c.expected);
    EXPECT_TRUE(chosen.fallback);
  }
}

// What is planted at the probe's name is removed as an entry, never followed or waited on.
TEST_F(InstallLocationTest, PlantedLinkOrPipeAtTheProbeIsNeverFollowed) {
  auto victim = dir_.path() / "victim";
  write_file(victim, "precious");
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a file", [&] { fs::create_symlink(victim, probe()); }},
      {"a dangling link", [&] { fs::create_symlink(dir_.path() / "dangling", probe()); }},
      // opened for writing, it would wait for a reader
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(probe().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // Getting apps() and not the home folder shows that a planted entry doesn't make the folder
    // count as unwritable.
    EXPECT_EQ(resolve_install_dir(settings_, MARK), apps());
    EXPECT_EQ(test::read_file(victim), "precious");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(dir_.path() / "dangling"));
    // The entry itself must be gone, also because the next case plants its own at the same name.
    EXPECT_TRUE(fs::is_empty(apps()));
  }
}

// An empty version and no version differ: a tool that succeeds without output gives "", while a
// non-zero exit or a signal gives nullopt even though the version was already printed. The doubled
// backslashes leave the escapes to the script's printf, which takes at most three octal digits:
// \2003.1 is the byte \200 followed by 3.1.
TEST_F(InstallLocationTest, InstalledVersionFromTheToolOutput) {
  struct Case {
    const char* name;
    std::string output;
    std::string exit_command;
    std::optional<std::string> expected;
  } cases[] = {
      {"line end trimmed", "1.2.3\\n", "exit 0", "1.2.3"},
      {"white space both sides", " \\t 2.0 beta \\r\\n\\n", "exit 0", "2.0 beta"},
      {"unicode white space", "\\302\\240\\343\\200\\2003.1\\342\\200\\250", "exit 0", "3.1"},
      {"invalid UTF-8 replaced", "4\\377.0\\n", "exit 0", "4\xEF\xBF\xBD.0"},
      {"empty output", "", "exit 0", ""},
      {"only white space", "\\n\\n", "exit 0", ""},
      {"exit code 1", "1.2.3\\n", "exit 1", std::nullopt},
      {"killed by a signal", "1.2.3\\n", "kill -9 $$", std::nullopt},
  };
  // The override skips the probe, and the folder is never created: the tool is run without a check
  // that Info.plist exists.
  env_.set(INSTALL_DIR_VARIABLE, (dir_.path() / "install").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.tools.plutil = fake_plutil(dir_.path(), c.output, c.exit_command);
    EXPECT_EQ(read_installed_version(settings_, resolve_install_dir(settings_, MARK)), c.expected);
    // The whole log is compared, so a second call or a changed argument fails too.
    EXPECT_EQ(test::logged_calls(dir_.path() / "plutil.log"),
              std::vector<std::string>{test::bracketed(
                  {"-extract", "CFBundleShortVersionString", "raw",
                   (dir_.path() / "install/Kelp Studio.app/Contents/Info.plist").string()})});
  }
  // A tool that can't be started gives the same result as one that fails.
  settings_.tools.plutil = dir_.path() / "no-such-tool";
  EXPECT_EQ(read_installed_version(settings_, resolve_install_dir(settings_, MARK)), std::nullopt);
}

// Property lists written by libplist, read back by our kelp-plutil.
std::string plist_bytes(const std::optional<std::string>& version, bool binary) {
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of each node set in it, so freeing the dictionary frees them
  // all.
  plist_dict_set_item(dict, "CFBundleName", plist_new_string("Kelp Studio"));
  if (version)
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version->c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  binary ? plist_to_bin(dict, &data, &length) : plist_to_xml(dict, &data, &length);
  // Copied by length, since the binary form may contain zero bytes, and before the buffer is
  // freed.
  std::string out(data, length);
  binary ? plist_to_bin_free(data) : plist_to_xml_free(data);
  plist_free(dict);
  return out;
}

TEST_F(InstallLocationTest, ReadsRealPropertyListsWithKelpPlutil) {
  settings_.tools.plutil = KELP_TEST_PLUTIL;
  auto info = apps() / "Kelp Studio.app/Contents/Info.plist";
  EXPECT_EQ(read_installed_version(settings_, resolve_install_dir(settings_, MARK)), std::nullopt)
      << "no bundle";
  // An empty file gives nullopt, unlike the empty output of a successful tool above.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"XML", plist_bytes("1.4.0", false), "1.4.0"},
      {"binary", plist_bytes("2.0 \xC3\xA9", true), "2.0 \xC3\xA9"},
      {"key missing", plist_bytes(std::nullopt, true), std::nullopt},
      {"not a property list", "garbage", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(info, c.bytes);
    EXPECT_EQ(read_installed_version(settings_, resolve_install_dir(settings_, MARK)), c.expected);
  }
  EXPECT_TRUE(fs::is_directory(apps() / "Kelp Studio.app")) << "reading changes nothing";
}

}  // namespace
}  // namespace kelp::release
