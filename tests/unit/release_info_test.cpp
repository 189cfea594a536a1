#include "release/release_info.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_tool.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "server_process.hpp"

namespace kelp::release {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ServerProcess;
using test::TempDir;

const char* const ROUTES = R"({
  "/latest.json": {"body": "{\"version\":\"1.4.0\",\"notes\":\"Line one\\nLine two\",\"platforms\":{\"darwin-x86_64\":{\"signature\":\"s\",\"url\":\"https://x/a.tar.gz\"},\"linux\":[\"s\",\"u\"]}}"},
  "/no-notes.json": {"body": "[\"1.5\",null,{\"darwin-x86_64\":[\"s\",\"u\"]}]"},
  "/other-platform.json": {"body": "{\"version\":\"2.0\",\"platforms\":{\"Darwin-x86_64\":[\"s\",\"u\"],\"darwin-x86_64 \":[\"s\",\"u\"]}}"},
  "/empty-version.json": {"body": "{\"version\":\"\",\"platforms\":{}}"},
  "/both.json": {"body": "{\"version\":\"3.0\",\"platforms\":{\"darwin-x86_64\":[\"s\",\"u\"],\"darwin-aarch64\":[\"s\",\"u\"]}}"},
  "/arm-only.json": {"body": "{\"version\":\"3.1\",\"platforms\":{\"darwin-aarch64\":[\"s\",\"u\"]}}"},
  "/gone.json": {"status": 404, "body": "{\"version\":\"1\",\"platforms\":{}}"},
  "/broken.json": {"status": 500},
  "/forbidden.json": {"status": 403, "reason": "Go Away"},
  "/empty.json": {"body": ""},
  "/trailing.json": {"body": "{\"version\":\"1\",\"platforms\":{}} // newest"},
  "/bom.json": {"body_hex": "efbbbf7b2276657273696f6e223a2231222c22706c6174666f726d73223a7b7d7d"},
  "/cut.json": {"body": "{\"version\":\"1\",\"platforms\":{}}", "content_length": 100},
  "/huge.json": {"body_size": 16777217},
  "/no-content.json": {"status": 204},
  "/quiet.json": {"stall_before": 30}
})";

class ReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http_ = new ServerProcess({"--routes", ROUTES});
    https_ = new ServerProcess({"--routes", ROUTES, "--tls", test::test_ca().string()});
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
  }
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.unset(name);
    settings_.default_manifest_url = http_->url("/latest.json");
    settings_.root_certificates = test::read_file(test::test_ca() / "ca.pem");
    settings_.system_applications_dir = work_.path() / "no-such-folder";
    settings_.tools.plutil = work_.path() / "no-such-tool";
    env_.unset("KELP_STUDIO_INSTALLER_MANIFEST");
    env_.set("HOME", work_.path().string());
    env_.set(INSTALL_DIR_VARIABLE, (work_.path() / "install").string());
  }
  void use_manifest(const std::string& url) { env_.set("KELP_STUDIO_INSTALLER_MANIFEST", url); }

  // A fake plist tool that records that it ran and prints `output`.
  void fake_plutil(const std::string& output) {
    settings_.tools.plutil = test::make_fake_tool(
        work_.path() / "fake-plutil", work_.path() / "plutil.log", "printf '" + output + "'");
  }
  bool plutil_ran() const { return fs::exists(work_.path() / "plutil.log"); }

  static inline ServerProcess* http_ = nullptr;
  static inline ServerProcess* https_ = nullptr;
  TempDir work_;
  ScopedEnv env_;
  Settings settings_;
};

TEST_F(ReleaseTest, FetchesTheManifestOverHttpAndHttps) {
  for (const auto& url : {http_->url("/latest.json"), https_->url("/latest.json"),
                          http_->url("/redirect/10/latest.json")}) {
    SCOPED_TRACE(url);
    use_manifest(url);
    auto m = fetch_manifest(settings_);
    ASSERT_TRUE(m) << m.error().full_message();
    EXPECT_EQ(m->version, "1.4.0");
    EXPECT_EQ(m->notes, "Line one\nLine two");
    EXPECT_EQ(m->platforms.at("darwin-x86_64").url, "https://x/a.tar.gz");
  }
}

TEST_F(ReleaseTest, ManifestUrlOverrideIsReadEachTime) {
  EXPECT_EQ(manifest_url(settings_), settings_.default_manifest_url);
  use_manifest(" not trimmed ");
  EXPECT_EQ(manifest_url(settings_), " not trimmed ");
  use_manifest("");
  EXPECT_EQ(manifest_url(settings_), "");
  use_manifest("http://127.0.0.1/\xFF");
  EXPECT_EQ(manifest_url(settings_), settings_.default_manifest_url) << "not valid Unicode";
  auto m = fetch_manifest(settings_);
  ASSERT_TRUE(m) << m.error().full_message();
}

TEST_F(ReleaseTest, FetchFailuresHaveTheirMessages) {
  std::string closed =
      "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/latest.json";
  struct Case {
    std::string url;
    std::string outermost;
    std::string full_prefix;  // the start of full_message (the client's causes follow)
    std::size_t levels;
  } cases[] = {
      {http_->url("/gone.json"), "No release has been published yet.",
       "No release has been published yet.", 1},
      {http_->url("/broken.json"),
       "HTTP status server error (500 Internal Server Error) for url (" +
           http_->url("/broken.json") + ")",
       "", 1},
      {http_->url("/redirect/2/forbidden.json"),
       "HTTP status client error (403 Go Away) for url (" + http_->url("/forbidden.json") + ")", "",
       1},
      {http_->url("/empty.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: The document is empty at line 1 "
       "column 1",
       3},
      {http_->url("/no-content.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: The document is empty", 3},
      {http_->url("/trailing.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: The document root must not be "
       "followed by other values at line 1 column 32",
       3},
      {http_->url("/bom.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: Invalid value at line 1 column 1",
       3},
      {http_->url("/cut.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: ", 3},
      {http_->url("/huge.json"), "invalid release manifest",
       "invalid release manifest: error decoding response body: response body is larger than "
       "16777216 bytes",
       3},
      {"", "cannot reach ", "cannot reach : builder error: ", 3},
      {"/srv/latest.json", "cannot reach /srv/latest.json",
       "cannot reach /srv/latest.json: builder error: ", 3},
      {"file:///srv/latest.json", "cannot reach file:///srv/latest.json",
       "cannot reach file:///srv/latest.json: builder error for url (file:///srv/latest.json): ",
       3},
      {closed, "cannot reach " + closed,
       "cannot reach " + closed + ": error sending request for url (" + closed + "): ", 3},
      {http_->url("/redirect/11/latest.json"),
       "cannot reach " + http_->url("/redirect/11/latest.json"),
       "cannot reach " + http_->url("/redirect/11/latest.json") +
           ": error following redirect for url (",
       3},
      {"https://kelp:hunter2@127.0.0.1:" + std::to_string(http_->port()) + "/latest.json",
       "cannot reach https://kelp:***@127.0.0.1:" + std::to_string(http_->port()) + "/latest.json",
       "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    use_manifest(c.url);
    auto m = fetch_manifest(settings_);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().outermost_message(), c.outermost);
    EXPECT_EQ(m.error().full_message().substr(0, c.full_prefix.size()), c.full_prefix);
    EXPECT_EQ(m.error().levels().size(), c.levels) << m.error().full_message();
    EXPECT_EQ(m.error().full_message().find("hunter2"), std::string::npos);
  }
}

// A server that took the connection and then said nothing was reached: it did not answer.
TEST_F(ReleaseTest, AServerThatSaysNothingDidNotAnswer) {
  const std::string url = http_->url("/quiet.json");
  use_manifest(url);
  auto m = fetch_manifest(settings_, {}, {std::chrono::seconds(15), std::chrono::seconds(1)});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().outermost_message(), "no answer from " + url);
  EXPECT_EQ(m.error().full_message(), "no answer from " + url +
                                          ": error sending request for url (" + url +
                                          "): the server did not answer within 1 seconds");
  EXPECT_EQ(m.error().kind(), ErrorKind::no_answer);
}

TEST_F(ReleaseTest, ReleaseInfoAnswersWithTheWholeRecord) {
  fake_plutil("1.3.0\\n");
  use_manifest(http_->url("/latest.json"));
  auto info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(info->version, "1.4.0");
  EXPECT_EQ(info->notes, "Line one\nLine two");
  EXPECT_EQ(info->installed, "1.3.0");
  EXPECT_EQ(info->install_dir, (work_.path() / "install").string());
  EXPECT_EQ(info->platform, "darwin-x86_64");
  EXPECT_FALSE(info->running);
  EXPECT_FALSE(info->install_dir_fallback);

  fake_plutil("  \\n");
  use_manifest(http_->url("/no-notes.json"));
  env_.set(INSTALL_DIR_VARIABLE, "/opt/k\xFF");
  info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(info->version, "1.5");
  EXPECT_EQ(info->notes, std::nullopt);
  EXPECT_EQ(info->installed, "");
  // The path as text: its byte that is not UTF-8 becomes U+FFFD.
  EXPECT_EQ(info->install_dir, "/opt/k\xEF\xBF\xBD");
  EXPECT_EQ(info->platform, "darwin-x86_64");
  EXPECT_FALSE(info->running);
  EXPECT_FALSE(info->install_dir_fallback);
}

// The record names the key that will be installed, and says when it is the fallback; the
// no-build text names the preferred key.
TEST_F(ReleaseTest, ReleaseInfoNamesTheChosenBuild) {
  fake_plutil("1.0\\n");
  struct Case {
    const char* name;
    std::optional<std::string> fallback;  // none: the Intel slice's rule
    const char* preferred;
    const char* manifest;
    std::string platform;  // empty: fails with `text`
    bool platform_fallback;
    std::string text;
  } cases[] = {
      {"intel, both builds", std::nullopt, "darwin-x86_64", "/both.json", "darwin-x86_64", false,
       ""},
      {"intel, arm64 build only", std::nullopt, "darwin-x86_64", "/arm-only.json", "", false,
       "Version 3.1 has no build for this system (darwin-x86_64)."},
      {"arm64, both builds", "darwin-x86_64", "darwin-aarch64", "/both.json", "darwin-aarch64",
       false, ""},
      {"arm64, Intel build only", "darwin-x86_64", "darwin-aarch64", "/latest.json",
       "darwin-x86_64", true, ""},
      {"arm64, neither", "darwin-x86_64", "darwin-aarch64", "/other-platform.json", "", false,
       "Version 2.0 has no build for this system (darwin-aarch64)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.platform_key = c.preferred;
    settings_.fallback_platform_key = c.fallback;
    use_manifest(http_->url(c.manifest));
    auto info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
    if (c.platform.empty()) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().full_message(), c.text);
      continue;
    }
    ASSERT_TRUE(info) << info.error().full_message();
    EXPECT_EQ(info->platform, c.platform);
    EXPECT_EQ(info->platform_fallback, c.platform_fallback);
  }
}

TEST_F(ReleaseTest, ReleaseInfoWithoutBundleOrWritableFolder) {
  env_.unset(INSTALL_DIR_VARIABLE);
  settings_.tools.plutil = KELP_TEST_PLUTIL;
  auto info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(info->installed, std::nullopt);
  EXPECT_EQ(info->install_dir, (work_.path() / "Applications").string());
  EXPECT_TRUE(info->install_dir_fallback);

  settings_.system_applications_dir = work_.path();
  info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(info->install_dir, work_.path().string());
  EXPECT_FALSE(info->install_dir_fallback);
  EXPECT_FALSE(fs::exists(work_.path() / ".kelp-studio-write-test"));
}

TEST_F(ReleaseTest, ReleaseInfoFailsWithOneLine) {
  fake_plutil("1.0\\n");
  struct Case {
    std::string url;
    std::string text;
  } cases[] = {
      {http_->url("/other-platform.json"),
       "Version 2.0 has no build for this system (darwin-x86_64)."},
      {http_->url("/empty-version.json"), "Version  has no build for this system (darwin-x86_64)."},
      {http_->url("/gone.json"), "No release has been published yet."},
      {http_->url("/empty.json"), "invalid release manifest"},
      {"http://127.0.0.1:1/latest.json", "cannot reach http://127.0.0.1:1/latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    use_manifest(c.url);
    auto info = release_info(settings_, resolve_install_folder(settings_, "4242-77"));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().outermost_message(), c.text);
    EXPECT_FALSE(plutil_ran()) << "nothing is looked up after a failure";
  }
}

}  // namespace
}  // namespace kelp::release
