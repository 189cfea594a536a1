#pragma once
// The shell tests' own configuration and page: an app of no product, on the scheme "demo",
// whose page (tests/unit/shell_page, with the shell's page-side library first) kelp-page-build
// embeds as kelp::test_page (the library kelp_test_page, tests/unit/shell.cmake).

#include <span>
#include <string_view>

#include "shell/app_config.hpp"
#include "shell/assets.hpp"

namespace kelp::test_page {

std::span<const shell::EmbeddedFile> embedded_page_files();
std::string_view page_script_hash_source();

}  // namespace kelp::test_page

namespace kelp::test {

inline shell::AppConfig shell_config() {
  shell::AppConfig config;
  config.app_scheme = "demo";
  config.app_host = "localhost";
  config.identity.product_name = "Shell Test";
  config.identity.version = {1, 2, 3};
  config.identity.package_name = "shell-test";
  config.windows.push_back(shell::WindowConfig{.label = "main",
                                               .url = "demo://localhost/index.html",
                                               .title = "Shell Test",
                                               .width = 320,
                                               .height = 240,
                                               .visible = true});
  config.page_files = test_page::embedded_page_files();
  config.content_security_policy = "default-src 'self'";
  config.script_hash_sources.emplace_back(test_page::page_script_hash_source());
  config.grants.push_back(shell::WindowGrant{
      .window_label = "main", .window_operations = {"minimize", "close", "start_dragging"}});
  return config;
}

}  // namespace kelp::test
