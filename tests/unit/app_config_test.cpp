// The product's configuration record for the shell, as the shell reads it.
#include "app/app_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/page_files.hpp"
#include "core/version.hpp"
#include "shell/icon.hpp"
#include "shell/page_origin.hpp"
#include "shell/policy.hpp"

namespace kelp {
namespace {

using namespace shell;

using Sources = std::vector<std::string>;

// Header value -> directive name -> sources, for comparisons where order is not significant.
std::map<std::string, Sources> directives(const std::string& header) {
  std::map<std::string, Sources> out;
  std::stringstream all(header);
  std::string part;
  while (std::getline(all, part, ';')) {
    std::stringstream words(part);
    std::string name, source;
    words >> name;
    EXPECT_FALSE(out.contains(name)) << "duplicate directive " << name;
    auto& sources = out[name];
    while (words >> source) sources.push_back(source);
  }
  return out;
}

TEST(EffectivePolicy, PageHeaderAddsOnlyTheScriptSources) {
  const AppConfig config = app_config();
  const std::string header = page_csp(config);
  const std::string hash(page::page_script_hash_source());

  EXPECT_EQ(header,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' " +
                hash);
  const auto parsed = directives(header);
  EXPECT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed.at("script-src"), (Sources{"'self'", hash}));
  // The bridge is no URL, so the page can reach no network origin at all.
  EXPECT_EQ(parsed.at("default-src"), (Sources{"'self'"}));
  EXPECT_EQ(parsed.at("style-src"), (Sources{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(parsed.at("img-src"), (Sources{"'self'", "data:"}));
}

TEST(OperationGrants, MainWindowMayOnlyMinimizeCloseAndDrag) {
  const AppConfig config = app_config();
  for (const char* op : {"minimize", "close", "start_dragging"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(window_operation_granted(config, "main", op));
    EXPECT_FALSE(window_operation_granted(config, "other", op));
  }
  for (const char* op :
       {"set_size", "set_position", "maximize", "toggle_maximize", "unminimize", "show", "hide",
        "set_title", "set_decorations", "set_resizable", "set_fullscreen", "", "Minimize"}) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(window_operation_granted(config, "main", op));
  }
}

// What the record's parts must agree on, beyond the values app_config.cpp writes down.
TEST(AppConfig, IdentityAndWindowAgree) {
  const AppConfig config = app_config();
  const AppIdentity& id = config.identity;
  // The HTTP client sends the user agent; the window's identity must name the same package.
  EXPECT_EQ(id.package_name + "/" + id.version.text(), PACKAGE_USER_AGENT);
  // The drawn icon is a tile with rounded corners: opaque centre, transparent corner pixel.
  ASSERT_EQ(id.icon.size(), 4096u);
  EXPECT_EQ(id.icon[(16 * ICON_SIZE + 4) * 4 + 3], 0xff);
  EXPECT_EQ(id.icon[3], 0);
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig& window = config.windows[0];
  EXPECT_EQ(window.title, id.product_name);
  // The start page is on the app origin, and the scheme serves it from the product's page.
  EXPECT_EQ(config.page_files.data(), page::embedded_page_files().data());
  EXPECT_EQ(config.page_files.size(), 3u);
  ASSERT_TRUE(is_app_origin(config, window.url));
  const std::size_t origin = config.app_scheme.size() + 3 + config.app_host.size();
  EXPECT_TRUE(answer_scheme_request(config, "", window.url, window.url.substr(origin)));
  // The one grant is this window's.
  ASSERT_EQ(config.grants.size(), 1u);
  EXPECT_EQ(config.grants[0].window_label, window.label);
}

}  // namespace
}  // namespace kelp
