#include "install/app_check.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "files.hpp"
#include "plist.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;
using test::info_plist;
using test::write_file;

// Bundles as archives deliver them, each read with the real property-list stand-in: the
// complete ones pass whatever their version, the others name what they lack.
TEST(AppCheck, NamesWhatIsMissing) {
  test::TempDir dir;
  Settings settings;
  settings.tools.plutil = KELP_TEST_PLUTIL;
  const std::map<std::string, std::string> complete{{"CFBundleShortVersionString", "0.0.1-old"},
                                                    {"CFBundleExecutable", "Kelp Studio"}};
  auto without = [&](const std::string& key) {
    auto keys = complete;
    keys.erase(key);
    return keys;
  };
  auto with = [&](const std::string& key, const std::string& value) {
    auto keys = complete;
    keys[key] = value;
    return keys;
  };
  struct Case {
    const char* name;
    std::optional<std::string> plist;  // none: no Info.plist
    std::map<std::string, int> files;  // Contents/MacOS/{name} with these permission bits
    std::string missing;               // empty: a complete app
  } cases[] = {
      {"complete", info_plist(complete), {{"Kelp Studio", 0755}}, ""},
      {"complete, any executable where none is named",
       info_plist(without("CFBundleExecutable")),
       {{"readme", 0644}, {"kelp", 0700}},
       ""},
      {"empty bundle folder", std::nullopt, {}, "no readable Contents/Info.plist"},
      {"no Info.plist", std::nullopt, {{"Kelp Studio", 0755}}, "no readable Contents/Info.plist"},
      {"Info.plist not a property list",
       "<plist/",
       {{"Kelp Studio", 0755}},
       "no version (CFBundleShortVersionString) in Contents/Info.plist"},
      {"no version",
       info_plist(without("CFBundleShortVersionString")),
       {{"Kelp Studio", 0755}},
       "no version (CFBundleShortVersionString) in Contents/Info.plist"},
      {"an empty version",
       info_plist(with("CFBundleShortVersionString", " \n")),
       {{"Kelp Studio", 0755}},
       "no version (CFBundleShortVersionString) in Contents/Info.plist"},
      {"the named executable missing",
       info_plist(complete),
       {{"Other", 0755}},
       "no executable Contents/MacOS/Kelp Studio"},
      {"the named executable not executable",
       info_plist(complete),
       {{"Kelp Studio", 0644}},
       "no executable Contents/MacOS/Kelp Studio"},
      {"a named executable outside Contents/MacOS",
       info_plist(with("CFBundleExecutable", "../Resources/run")),
       {{"Kelp Studio", 0755}},
       "no executable Contents/MacOS/../Resources/run"},
      {"no executable, none named",
       info_plist(without("CFBundleExecutable")),
       {{"readme", 0644}},
       "no executable in Contents/MacOS"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = dir.path() / std::to_string(n++) / "Kelp Studio.app";
    fs::create_directories(bundle);
    if (c.plist) write_file(bundle / "Contents/Info.plist", *c.plist);
    for (const auto& [name, mode] : c.files)
      write_file(bundle / "Contents/MacOS" / name, "#!/bin/sh\n", fs::perms(mode));
    // What a name with a path would lead to is there and executable.
    if (c.plist && c.plist->find("../Resources/run") != std::string::npos)
      write_file(bundle / "Contents/Resources/run", "#!/bin/sh\n", fs::perms(0755));
    auto checked = check_complete_app(settings, bundle);
    if (c.missing.empty()) {
      EXPECT_TRUE(checked) << checked.error().full_message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_message(),
                "the downloaded Kelp Studio.app is not a complete app: " + c.missing);
      EXPECT_EQ(checked.error().kind(), ErrorKind::not_an_app);
    }
  }
}

}  // namespace
}  // namespace kelp::install
