/*
 * Builds small app bundles in a temporary folder and checks what check_complete_app says of each,
 * from a table of cases per test. The first test varies the property list, the files, their
 * permission bits and the links, and passes no CPU types. The second keeps the bundle complete and
 * varies only the executable's bytes, made by mach_o, and what the Mac can run. Either way an
 * empty expected text means that the bundle passes; otherwise the whole message must match and the
 * kind of error must be not_an_app.
 */
#include "install/app_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // The two keys that a complete app has here. The lambdas below change copies of this map, so one
  // row's change cannot reach another row.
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
  // One bundle and the answer expected for it. A row with links but no files gets an executable
  // Contents/Resources/run from the loop below, so a link has something inside the bundle to lead
  // to.
  struct Case {
    const char* name;
    std::optional<std::string> plist;            // none: no Info.plist
    std::map<std::string, int> files;            // Contents/MacOS/{name} with these permission bits
    std::string missing;                         // empty: a complete app
    // The default lets rows without links leave this out. A relative target is resolved from the
    // link's own folder: from Contents/MacOS, "../../../" goes up through Contents and the bundle
    // to the folder that holds it, so "../../../Kelp Studio.app/Contents/Resources/run" leaves the
    // bundle and enters it again.
    std::map<std::string, std::string> links{};  // {path in the bundle} -> link target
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

      {"the named executable a link to /bin/sh",
       info_plist(complete),
       {},
       "Contents/MacOS/Kelp Studio leads outside the bundle",
       {{"Contents/MacOS/Kelp Studio", "/bin/sh"}}},
      {"a link that climbs out of the bundle",
       info_plist(complete),
       {},
       "Contents/MacOS/Kelp Studio leads outside the bundle",
       {{"Contents/MacOS/Kelp Studio", "../../../../../../../../bin/sh"}}},
      {"a link that leaves the bundle and comes back into it",
       info_plist(complete),
       {},
       "Contents/MacOS/Kelp Studio leads outside the bundle",
       {{"Contents/MacOS/Kelp Studio", "../../../Kelp Studio.app/Contents/Resources/run"}}},
      {"Contents/MacOS a link to a folder outside",
       info_plist(complete),
       {},
       "Contents/MacOS/Kelp Studio leads outside the bundle",
       {{"Contents/MacOS", "/usr/bin"}}},
      {"a link, and a link to it, that stay inside",
       info_plist(complete),
       {},
       "",
       {{"Contents/MacOS/Kelp Studio", "kelp"}, {"Contents/MacOS/kelp", "../Resources/./run"}}},
      {"links in a loop",
       info_plist(complete),
       {},
       "no executable Contents/MacOS/Kelp Studio",
       {{"Contents/MacOS/Kelp Studio", "kelp"}, {"Contents/MacOS/kelp", "Kelp Studio"}}},
      {"a link to a folder inside",
       info_plist(complete),
       {},
       "no executable Contents/MacOS/Kelp Studio",
       {{"Contents/MacOS/Kelp Studio", "../Resources"}}},
      {"none named, and the one executable is a link to /bin/sh",
       info_plist(without("CFBundleExecutable")),
       {{"readme", 0755}},
       "no executable in Contents/MacOS",
       {{"Contents/MacOS/sh", "/bin/sh"}, {"Contents/MacOS/readme", "/bin/sh"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered folder per case keeps one case's files out of the next. The bundle's own name
    // must stay "Kelp Studio.app": the expected messages contain it, and so does the link that
    // leaves the bundle and comes back.
    const fs::path bundle = dir.path() / std::to_string(n++) / "Kelp Studio.app";
    // Needed for the empty bundle, for which nothing below writes a file.
    fs::create_directories(bundle);
    if (c.plist) write_file(bundle / "Contents/Info.plist", *c.plist);
    for (const auto& [name, mode] : c.files)
      write_file(bundle / "Contents/MacOS" / name, "#!/bin/sh\n", fs::perms(mode));
    // What a name with a path would lead to is there and executable.
    if (c.plist && c.plist->find("../Resources/run") != std::string::npos)
      write_file(bundle / "Contents/Resources/run", "#!/bin/sh\n", fs::perms(0755));
    // Links come after the files because they may replace one of them. The map hands them over in
    // order of their paths, so "Kelp Studio" is made before the "kelp" it points to; a symbolic
    // link may be created before its target exists.
    for (const auto& [at, target] : c.links) {
      if (c.files.empty())
        write_file(bundle / "Contents/Resources/run", "#!/bin/sh\n", fs::perms(0755));
      // Creating a link does not create its folder. Only the parent is made, so that
      // Contents/MacOS can itself be the link; that row lists no files, as a file there would
      // already have made it a real folder.
      fs::create_directories((bundle / at).parent_path());
      // symlink_status looks at the entry itself and does not follow it, so a link that leads
      // nowhere yet would be seen too. The last row needs the removal: its "readme" is first
      // written as a file, and create_symlink fails on a name that is taken.
      if (fs::exists(fs::symlink_status(bundle / at))) fs::remove(bundle / at);
      fs::create_symlink(target, bundle / at);
    }
    // Without CPU types the contents of the executable do not matter, so a two-word shell script
    // can stand for it in these rows.
    auto checked = check_complete_app(settings, bundle, std::nullopt);
    if (c.missing.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(checked) << checked.error().full_message();
    } else {
      // A fatal assertion, because the next lines read the error. It ends the whole test, so later
      // rows do not run after it.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_message(),
                "the downloaded Kelp Studio.app is not a complete app: " + c.missing);
      EXPECT_EQ(checked.error().kind(), ErrorKind::not_an_app);
    }
  }
}

// The executable's first bytes: a thin little-endian 64-bit header for `cpu`, or a universal
// header listing `cpus`, padded as a linker would.
std::string mach_o(const std::vector<std::uint32_t>& cpus, bool thin) {
  std::string b;
  // Appends four bytes in the chosen order: 0xfeedfacf becomes cf fa ed fe when little-endian, and
  // 0xcafebabe becomes ca fe ba be when big-endian.
  auto put = [&](std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (big ? 24 - 8 * i : 8 * i)));
  };
  // A thin file has room for one CPU type, so only the first entry of cpus is used; at() throws if
  // the list is empty.
  if (thin) {
    put(0xfeedfacf, false);
    put(cpus.at(0), false);
  } else {
    // A universal header is big-endian whatever CPUs it lists: the magic number, the count of
    // slices, then the entries.
    put(0xcafebabe, true);
    put(std::uint32_t(cpus.size()), true);
    // Each entry is five words: CPU type, subtype, offset, size and alignment as a power of two
    // (14 for 0x4000). Two CPUs give 8 + 2 * 20 = 48 bytes of header. The slices themselves are
    // not written: offset 0x4000 is 16384, past the 4096 bytes returned, so only the header can
    // tell what the file holds.
    for (auto cpu : cpus)
      for (std::uint32_t v : {cpu, 0u, 0x4000u, 0x1000u, 14u}) put(v, true);
  }
  // Fills the rest with zero bytes.
  b.resize(4096);
  return b;
}

// What a Mac can run against what the executable holds: one runnable slice is enough; a script
// and a Mac that was not asked are not checked; the executable is read where its link leads.
TEST(AppCheck, RefusesAnExecutableThisMacCannotRun) {
  test::TempDir dir;
  Settings settings;
  settings.tools.plutil = KELP_TEST_PLUTIL;
  // The text beside the CPU types is the phrase that the message puts between "which" and "cannot
  // run", article included.
  const RunnableCpuTypes intel{{MACH_CPU_X86_64}, "an Intel Mac"};
  const RunnableCpuTypes arm{{MACH_CPU_ARM64}, "an Apple silicon Mac without Rosetta"};
  const RunnableCpuTypes rosetta{{MACH_CPU_ARM64, MACH_CPU_X86_64},
                                 "an Apple silicon Mac with Rosetta"};
  const std::string x86 = mach_o({MACH_CPU_X86_64}, true);
  const std::string universal = mach_o({MACH_CPU_X86_64, MACH_CPU_ARM64}, false);
  // Another opening than that of an incomplete app, although the kind of error is the same.
  const std::string cannot = "the downloaded Kelp Studio.app cannot run on this Mac: ";
  // One executable against one kind of Mac. Where through_link is set, the bytes lie in
  // Contents/Resources and Contents/MacOS holds only a link to them.
  struct Case {
    const char* name;
    std::string executable;
    std::optional<RunnableCpuTypes> runnable;
    std::string error;  // empty: passes
    bool through_link = false;
  } cases[] = {
      {"Intel build on an Intel Mac", x86, intel, ""},
      {"Intel build where Rosetta is there", x86, rosetta, ""},
      {"Intel build where Rosetta is not", x86, arm,
       cannot + "Contents/MacOS/Kelp Studio is built for x86_64, which an Apple silicon Mac "
                "without Rosetta cannot run"},
      {"arm64 build on an Intel Mac", mach_o({MACH_CPU_ARM64}, true), intel,
       cannot + "Contents/MacOS/Kelp Studio is built for arm64, which an Intel Mac cannot run"},
      {"universal build on an Intel Mac", universal, intel, ""},
      {"universal build on Apple silicon", universal, arm, ""},
      {"old slices only", mach_o({7, 18}, false), rosetta,
       cannot + "Contents/MacOS/Kelp Studio is built for i386 and ppc, which an Apple silicon "
                "Mac with Rosetta cannot run"},
      {"read where the link leads", mach_o({MACH_CPU_ARM64}, true), intel,
       cannot + "Contents/MacOS/Kelp Studio is built for arm64, which an Intel Mac cannot run",
       true},
      {"a script runs through its interpreter", "#!/bin/sh\nexit 0\n", intel, ""},
      {"not asked: not a Mac", mach_o({MACH_CPU_ARM64}, true), std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = dir.path() / std::to_string(n++) / "Kelp Studio.app";
    // The property list is complete in every row, so a refusal can only come from the executable.
    write_file(bundle / "Contents/Info.plist", info_plist({{"CFBundleShortVersionString", "1.0"},
                                                           {"CFBundleExecutable", "Kelp Studio"}}));
    // The expected message names Contents/MacOS/Kelp Studio even when the bytes are in
    // Contents/Resources/kelp: the path as the bundle names it, not where the link ends.
    const fs::path exe =
        bundle / (c.through_link ? "Contents/Resources/kelp" : "Contents/MacOS/Kelp Studio");
    write_file(exe, c.executable, fs::perms(0755));
    if (c.through_link) {
      // In this row the executable was written to Contents/Resources, so Contents/MacOS does not
      // exist yet.
      fs::create_directories(bundle / "Contents/MacOS");
      fs::create_symlink("../Resources/kelp", bundle / "Contents/MacOS/Kelp Studio");
    }
    auto checked = check_complete_app(settings, bundle, c.runnable);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().full_message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_message(), c.error);
      EXPECT_EQ(checked.error().kind(), ErrorKind::not_an_app);
    }
  }
}

}  // namespace
}  // namespace kelp::install
