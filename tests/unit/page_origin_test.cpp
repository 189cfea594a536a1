// The navigation policy and the app scheme's answers, without a window: what every backend asks
// before the view loads a document or a page file.
#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"

namespace kelp::shell {
namespace {

AppConfig config() {
  AppConfig config;
  config.app_scheme = "kelp";
  config.app_host = "localhost";
  return config;
}

TEST(MayNavigate, OnlyTheAppOriginAndAboutPages) {
  struct Case {
    const char* uri;
    bool allowed;
  } cases[] = {
      {"kelp://localhost/index.html", true},
      {"kelp://localhost/", true},
      {"kelp://localhost/index.html?x=1#top", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      // Look-alikes of the app origin: another host, a port, a user part, another scheme.
      {"kelp://localhost.example/index.html", false},
      {"kelp://localhostx/", false},
      {"kelp://localhost:8080/index.html", false},
      {"kelp://user@localhost/index.html", false},
      {"kelp://evil/kelp://localhost/", false},
      {"kelps://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://127.0.0.1/", false},
      {"file:///index.html", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"blob:kelp://localhost/1234", false},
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
  for (const auto& file : embedded_page_files()) {
    if (!file.content_type.starts_with("text/html")) other_file = std::string(file.path);
  }
  ASSERT_FALSE(other_file.empty());
  const std::string csp = "default-src 'none'";
  struct Case {
    std::string uri, path;
    bool answered;
    bool policy;
  } cases[] = {
      {"kelp://localhost/index.html", "/index.html", true, true},
      {"kelp://localhost" + other_file, other_file, true, false},
      {"kelp://localhost/no-such.html", "/no-such.html", false, false},
      {"kelp://localhost.example/index.html", "/index.html", false, false},
      {"kelp://localhost:8080/index.html", "/index.html", false, false},
      {"https://localhost/index.html", "/index.html", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto answer = answer_scheme_request(config(), csp, c.uri, c.path);
    ASSERT_EQ(answer.has_value(), c.answered);
    if (!answer) continue;
    const auto file = serve_page_file(c.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(answer->body, file->body);
    EXPECT_EQ(answer->content_type, file->content_type);
    EXPECT_EQ(answer->content_security_policy,
              c.policy ? std::optional<std::string>(csp) : std::nullopt);
  }
}

}  // namespace
}  // namespace kelp::shell
