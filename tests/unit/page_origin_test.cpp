// The navigation policy and the app scheme's answers, without a window: what every backend asks
// before the view loads a document or a page file.
#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell_config.hpp"

namespace kelp::shell {
namespace {

AppConfig config() { return test::shell_config(); }

TEST(MayNavigate, OnlyTheAppOriginAndAboutPages) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"demo://localhost/index.html", true},
      {"demo://localhost/", true},
      {"demo://localhost/index.html?x=1#top", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // Look-alikes of the app origin: another host, a port, a user part, another scheme.
      {"demo://localhost.example/index.html", false},
      {"demo://localhostx/", false},
      {"demo://localhost:8080/index.html", false},
      {"demo://user@localhost/index.html", false},
      {"demo://evil/demo://localhost/", false},
      {"demos://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://127.0.0.1/", false},
      {"file:///index.html", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"blob:demo://localhost/1234", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(may_navigate(config(), c.uri), c.allowed);
  }
}

// Page files only to the app origin; the policy header on documents only.
TEST(AnswerSchemeRequest, PageFilesToTheAppOriginWithThePolicyOnDocuments) {
  std::string other_file;  // a page file that is not a document: the script or the style sheet
  for (const auto& file : config().page_files) {
    if (!file.content_type.starts_with("text/html")) other_file = std::string(file.path);
  }
  ASSERT_FALSE(other_file.empty());
  const std::string csp = "default-src 'none'";
  struct Case {
    std::string uri, path;
    bool answered;
    bool policy;
  } cases[] = {
      {"demo://localhost/index.html", "/index.html", true, true},
      {"demo://localhost" + other_file, other_file, true, false},
      {"demo://localhost/no-such.html", "/no-such.html", false, false},
      {"demo://localhost.example/index.html", "/index.html", false, false},
      {"demo://localhost:8080/index.html", "/index.html", false, false},
      {"https://localhost/index.html", "/index.html", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = answer_scheme_request(config(), csp, c.uri, c.path);
    ASSERT_EQ(answer.has_value(), c.answered);
    if (!answer) continue;
    const auto file = serve_page_file(config().page_files, c.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(answer->body, file->body);
    EXPECT_EQ(answer->content_type, file->content_type);
    EXPECT_EQ(answer->content_security_policy,
              c.policy ? std::optional<std::string>(csp) : std::nullopt);
  }
}

TEST(BridgeOrigin, OnlyTheTopFrameOfTheAppOriginMayUseTheBridge) {
  const AppConfig config = test::shell_config();
  struct Case {
    const char* what;
    FrameOrigin frame;
    bool allowed;
  };
  const Case cases[] = {
      {"app origin, top frame", {"demo", "localhost", 0, true}, true},
      {"app origin, subframe", {"demo", "localhost", 0, false}, false},
      {"another scheme", {"https", "localhost", 0, true}, false},
      {"another host", {"demo", "localhost.example", 0, true}, false},
      {"a host that only starts like ours", {"demo", "localhostx", 0, true}, false},
      {"a port", {"demo", "localhost", 8080, true}, false},
      {"upper-case scheme", {"DEMO", "localhost", 0, true}, false},
      {"no origin (about:blank, opaque)", {"", "", 0, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(may_use_bridge(config, c.frame), c.allowed);
  }
}

}  // namespace
}  // namespace kelp::shell
