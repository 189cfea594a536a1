#include "app/page_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelp {
namespace {

TEST(PageRecords, ReleaseRecordHasEveryKeyInThePagesOrder) {
  release::ReleaseInfo info{.version = "1.4.0",
                            .notes = "Line one\nLine two \"quoted\"",
                            .installed = "1.3.0",
                            .install_dir = "/Applications",
                            .platform = "darwin-x86_64",
                            .platform_fallback = true,
                            .running = true,
                            .install_dir_fallback = true};
  EXPECT_EQ(release_record(info),
            R"({"version":"1.4.0","notes":"Line one\nLine two \"quoted\"","installed":"1.3.0",)"
            R"("install_dir":"/Applications","platform":"darwin-x86_64","running":true,)"
            R"("install_dir_fallback":true,"platform_fallback":true})");

  // Nothing read is null, an empty version stays a text; bytes that are not UTF-8 cannot break
  // the record.
  info.notes.reset();
  info.installed = "";
  info.install_dir = "/opt/k\xFF";
  info.running = false;
  info.install_dir_fallback = false;
  info.platform_fallback = false;
  EXPECT_EQ(release_record(info),
            R"({"version":"1.4.0","notes":null,"installed":"","install_dir":"/opt/k)"
            "\xEF\xBF\xBD"
            R"(","platform":"darwin-x86_64","running":false,"install_dir_fallback":false,)"
            R"("platform_fallback":false})");
  info.installed.reset();
  EXPECT_NE(release_record(info).find(R"("installed":null,)"), std::string::npos);
}

TEST(PageRecords, OutcomeRecordKeepsItsOrder) {
  EXPECT_EQ(
      outcome_record({}),
      R"({"launched":false,"cancel_too_late":false,"quit_for_update":false,"left_over":null})");
  EXPECT_EQ(outcome_record({.launched = true,
                            .cancel_too_late = false,
                            .quit_for_update = true,
                            .left_over = std::nullopt}),
            R"({"launched":true,"cancel_too_late":false,"quit_for_update":true,"left_over":null})");
  // Another user's bundle that stays: where, and whose (a path's bytes shown lossily).
  EXPECT_EQ(outcome_record(
                {.left_over = install::LeftOver{"/Applications/.Kelp Studio.app.installing-1-2\xff",
                                                "ana"}}),
            R"({"launched":false,"cancel_too_late":false,"quit_for_update":false,)"
            "\"left_over\":{\"path\":\"/Applications/.Kelp Studio.app.installing-1-2\xef\xbf\xbd\","
            R"("owner":"ana"}})");
}

TEST(PageRecords, ProgressRecordIsStageDoneTotalForEveryStage) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    install::InstallProgress progress;
    const char* json;
  } cases[] = {
      {{install::InstallStage::manifest, 0, 0}, R"({"stage":"manifest","done":0,"total":0})"},
      {{install::InstallStage::download, 16384, 0},
       R"({"stage":"download","done":16384,"total":0})"},
      {{install::InstallStage::download, MAX, MAX},
       R"({"stage":"download","done":18446744073709551615,"total":18446744073709551615})"},
      {{install::InstallStage::verify, 0, 0}, R"({"stage":"verify","done":0,"total":0})"},
      {{install::InstallStage::install, 0, 0}, R"({"stage":"install","done":0,"total":0})"},
      {{install::InstallStage::code_signature, 0, 0},
       R"({"stage":"code_signature","done":0,"total":0})"},
      {{install::InstallStage::quit, 0, 0}, R"({"stage":"quit","done":0,"total":0})"},
      {{install::InstallStage::done, 0, 0}, R"({"stage":"done","done":0,"total":0})"},
      // The install stage's step comes after the three members a page without steps reads.
      {{install::InstallStage::install, 1048576, 4194304, install::InstallStep::unpack},
       R"({"stage":"install","done":1048576,"total":4194304,"step":"unpack"})"},
      {{install::InstallStage::install, 0, 0, install::InstallStep::copy},
       R"({"stage":"install","done":0,"total":0,"step":"copy"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(progress_record(c.progress), c.json);
  }
}

TEST(PageRecords, SupportRecordAndFailureTextsAreJson) {
  const SupportDetails details{.installer_version = "0.1.0",
                               .system = "Linux 6.1 (Debian GNU/Linux 12)",
                               .manifest_url = "https://ann:***@127.0.0.1:9/latest.json",
                               .installed_version = std::nullopt};
  EXPECT_EQ(
      support_record(details),
      R"j({"installer_version":"0.1.0","system":"Linux 6.1 (Debian GNU/Linux 12)",)j"
      R"j("manifest_url":"https://ann:***@127.0.0.1:9/latest.json","installed_version":null})j");
  SupportDetails installed = details;
  installed.installed_version = "1.0.0";
  EXPECT_TRUE(support_record(installed).ends_with(R"(,"installed_version":"1.0.0"})"));
  EXPECT_EQ(failure_record("cannot reach \"x\": a\\b\n"), R"("cannot reach \"x\": a\\b\n")");
  EXPECT_EQ(failure_record("k\xFF"), "\"k\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace kelp
