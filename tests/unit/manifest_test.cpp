#include "release/manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelp::release {
namespace {

const char* const ASSET = R"({"signature":"sig","url":"https://x/a.tar.gz"})";

std::string with_asset(const std::string& pattern) {
  std::string out = pattern;
  // Searches from the start each time, which ends only because the inserted text does not itself
  // contain the marker.
  for (auto at = out.find("$A"); at != std::string::npos; at = out.find("$A"))
    out.replace(at, 2, ASSET);
  return out;
}

TEST(ParseManifest, AcceptsEveryAllowedForm) {
  // The contents are not judged: an empty version and an empty platform map both pass. Notes that
  // are null and notes that are absent both come out as no value. Unknown members are skipped
  // inside an asset record as well as at the top.
  struct Case {
    const char* name;
    std::string body;
    std::string version;
    std::optional<std::string> notes;
    std::size_t platform_count;
  } cases[] = {
      {"object",
       with_asset(
           R"({"version":"1.2.0","notes":"Fixes.\nMore.","platforms":{"darwin-x86_64":$A}})"),
       "1.2.0", "Fixes.\nMore.", 1},
      {"members in any order, white space around",
       with_asset(" \t\r\n{\"platforms\":{\"darwin-x86_64\":$A},\"version\":\"2\"}\n \t\r\n"), "2",
       std::nullopt, 1},
      {"notes null", R"({"version":"","notes":null,"platforms":{}})", "", std::nullopt, 0},
      {"unknown members skipped at any depth",
       R"({"x":{"a":[1,2,{"b":[[[null]]]}],"c":true},"version":"3","y":-1.5e3,"platforms":{"p":{"url":"u","z":[{}],"signature":"s"}}})",
       "3", std::nullopt, 1},
      {"array form of both records", R"(["4",null,{"darwin-x86_64":["sig","https://x/a"]}])", "4",
       std::nullopt, 1},
      {"array form with notes", R"(["5","n",{}])", "5", "n", 0},
      {"escapes decoded", R"({"version":"1\u00e9\"","platforms":{}})", "1\xC3\xA9\"", std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_manifest(c.body);
    // Must stop here on a refusal, because the lines below dereference the result. That also ends
    // the remaining cases.
    ASSERT_TRUE(m) << m.error().full_message();
    EXPECT_EQ(m->version, c.version);
    EXPECT_EQ(m->notes, c.notes);
    EXPECT_EQ(m->platforms.size(), c.platform_count);
  }
}

TEST(ParseManifest, ReadsAssetsAndKeepsTheLaterOfRepeatedPlatformKeys) {
  // A repeated platform key replaces the whole earlier record, whereas a repeated field within a
  // record is refused in the next test. The linux entry uses the array form, where the signature
  // comes before the url.
  auto m = parse_manifest(
      R"({"version":"1","platforms":{"darwin-x86_64":{"signature":"old","url":"u1"},"linux":["s2","u2"],)"
      R"("darwin-x86_64":{"url":"u3","signature":"new"}}})");
  ASSERT_TRUE(m) << m.error().full_message();
  // Three entries were written, but the two with the same key count once.
  ASSERT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->platforms.at("darwin-x86_64").signature, "new");
  EXPECT_EQ(m->platforms.at("darwin-x86_64").url, "u3");
  EXPECT_EQ(m->platforms.at("linux").signature, "s2");
  EXPECT_EQ(m->platforms.at("linux").url, "u2");
}

TEST(ParseManifest, RefusesWhatTheRulesForbid) {
  // The column counts from 1 and mostly names the last character read when the fault was noticed.
  // A missing field is noticed at the closing brace, so the 16 characters of the missing version
  // case give column 16. A duplicate is noticed at the end of the repeated key, which for version
  // spans columns 16 to 24, giving 24. An array where a map is expected is reported just before
  // its bracket: column 27 for a bracket at 28.
  struct Case {
    // With several fields missing, the message names version first. An array that is too long is
    // read to its end before it is refused, so the message gives its real length, 4 in the
    // manifest case, at the closing bracket. The zero byte case passes its length of 31
    // explicitly, because a string built from the literal alone would stop before that byte and be
    // a valid manifest.
    const char* name;
    std::string body;
    std::string message;  // the whole error text, position included
  } cases[] = {
      {"empty body", "", "The document is empty at line 1 column 1"},
      {"only white space", " \n ", "The document is empty at line 2 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"platforms\":{}}",
       "Invalid value at line 1 column 1"},
      {"trailing text", R"({"version":"1","platforms":{}} x)",
       "The document root must not be followed by other values at line 1 column 32"},
      {"second value", R"({"version":"1","platforms":{}}{})",
       "The document root must not be followed by other values at line 1 column 31"},
      {"embedded zero byte after the value",
       std::string("{\"version\":\"1\",\"platforms\":{}}\0", 31),
       "The document root must not be followed by other values at line 1 column 31"},
      {"invalid UTF-8 in a string", "{\"version\":\"\xFF\",\"platforms\":{}}",
       "Invalid encoding in string at line 1 column 13"},
      {"syntax error on a later line", "{\n  \"version\": \"1\",\n  \"platforms\": {,}\n}",
       "Missing a name for object member at line 3 column 17"},
      {"missing version", R"({"platforms":{}})", "missing field `version` at line 1 column 16"},
      {"both missing names version", R"({"notes":"n"})",
       "missing field `version` at line 1 column 13"},
      {"missing platforms", "{\"version\":\"1\"\n}",
       "missing field `platforms` at line 2 column 1"},
      {"missing signature", R"({"version":"1","platforms":{"p":{"url":"u"}}})",
       "missing field `signature` at line 1 column 43"},
      {"missing url", R"({"version":"1","platforms":{"p":{"signature":"s"}}})",
       "missing field `url` at line 1 column 49"},
      {"duplicate version", R"({"version":"1","version":"1","platforms":{}})",
       "duplicate field `version` at line 1 column 24"},
      {"duplicate notes", R"({"notes":null,"version":"1","notes":"n","platforms":{}})",
       "duplicate field `notes` at line 1 column 35"},
      {"duplicate url",
       R"({"version":"1","platforms":{"p":{"url":"u","signature":"s","url":"u"}}})",
       "duplicate field `url` at line 1 column 64"},
      {"version a number", R"({"version":1,"platforms":{}})",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {"notes a number", R"({"version":"1","notes":2.5,"platforms":{}})",
       "invalid type: floating point `2.5`, expected a string or null at line 1 column 26"},
      {"platforms null", R"({"version":"1","platforms":null})",
       "invalid type: null, expected a map at line 1 column 31"},
      {"platforms an array", R"({"version":"1","platforms":[]})",
       "invalid type: sequence, expected a map at line 1 column 27"},
      {"manifest a string", R"("1.0")",
       "invalid type: string \"1.0\", expected struct Manifest at line 1 column 5"},
      {"manifest null", "null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {"asset a boolean", R"({"version":"1","platforms":{"p":true}})",
       "invalid type: boolean `true`, expected struct PlatformAsset at line 1 column 36"},
      {"url a number", R"({"version":"1","platforms":{"p":["s",7]}})",
       "invalid type: integer `7`, expected a string at line 1 column 38"},
      {"manifest array too short", R"(["1",null])",
       "invalid length 2, expected struct Manifest with 3 elements at line 1 column 10"},
      {"manifest array too long", R"(["1",null,{},[1]])",
       "invalid length 4, expected struct Manifest with 3 elements at line 1 column 17"},
      {"asset array too short", R"(["1",null,{"p":["s"]}])",
       "invalid length 1, expected struct PlatformAsset with 2 elements at line 1 column 20"},
      {"asset array too long", R"(["1",null,{"p":["s","u",{}]}])",
       "invalid length 3, expected struct PlatformAsset with 2 elements at line 1 column 27"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m);
    // The parser's message stands alone, with no context wrapped around it.
    EXPECT_EQ(m.error().levels().size(), 1u);
    EXPECT_EQ(m.error().full_message(), c.message);
  }
}

TEST(ParseManifest, SurvivesDeepNestingInSkippedMembers) {
  // The brackets balance, so the document is valid and must be accepted, not merely refused
  // without a crash. Skipping the unknown member with one stack frame for each of the 200000
  // levels could overflow the stack.
  std::string deep = R"({"version":"1","platforms":{},"x":)" + std::string(200000, '[') +
                     std::string(200000, ']') + "}";
  auto m = parse_manifest(deep);
  ASSERT_TRUE(m) << m.error().full_message();
  // The version was read before the deep member and must survive the skipping.
  EXPECT_EQ(m->version, "1");
}

// The two rules a build can have: the Intel slice takes darwin-x86_64 exactly and nothing else;
// the arm64 slice takes darwin-aarch64, else darwin-x86_64.
TEST(ChosenPlatformKey, TakesThePreferredKeyThenTheFallback) {
  Settings intel;  // the defaults are the Intel slice's
  Settings arm;
  arm.platform_key = "darwin-aarch64";
  arm.fallback_platform_key = "darwin-x86_64";
  struct Case {
    const char* name;
    const Settings& settings;
    std::vector<std::string> keys;  // the manifest's platforms
    std::optional<std::string> chosen;
  } cases[] = {
      {"intel: its own key", intel, {"darwin-x86_64", "darwin-aarch64"}, "darwin-x86_64"},
      {"intel: never the arm64 build", intel, {"darwin-aarch64", "linux"}, std::nullopt},
      {"intel: exact bytes only",
       intel,
       {"Darwin-x86_64", "darwin-x86_64 ", "darwin-x86-64"},
       std::nullopt},
      {"intel: no fallback to an empty key", intel, {""}, std::nullopt},
      {"arm64: its own key first", arm, {"darwin-x86_64", "darwin-aarch64"}, "darwin-aarch64"},
      {"arm64: the Intel build when it has none", arm, {"darwin-x86_64", "linux"}, "darwin-x86_64"},
      {"arm64: exact bytes for both keys",
       arm,
       {"darwin-arm64", "Darwin-aarch64", "darwin-x86_64\n"},
       std::nullopt},
      {"arm64: neither key", arm, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m{.version = "1", .notes = std::nullopt, .platforms = {}};
    for (const auto& key : c.keys) m.platforms[key] = PlatformAsset{"sig", "url-" + key};
    EXPECT_EQ(chosen_platform_key(m, c.settings), c.chosen);
  }
}

}  // namespace
}  // namespace kelp::release
