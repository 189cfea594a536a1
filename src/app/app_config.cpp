#include "app/app_config.hpp"

#include "app/icon.hpp"
#include "app/page_files.hpp"
#include "core/version.hpp"

namespace kelp {

using shell::AppConfig;
using shell::AppIdentity;
using shell::WindowConfig;
using shell::WindowGrant;

AppConfig app_config() {
  AppConfig config;
  config.app_scheme = "kelp";
  config.app_host = "localhost";
  config.identity = AppIdentity{
      .product_name = "Kelp Studio Installer",
      .version = {VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH},
      .bundle_identifier = "com.brindle.kelp-studio-installer",
      .package_name = std::string(PACKAGE_NAME),
      .author = "Maren Holt",
      .icon = app_icon(),
  };
  config.windows.push_back(WindowConfig{
      .label = "main",
      .url = "kelp://localhost/index.html",
      .title = "Kelp Studio Installer",
      .width = 560,
      .height = 400,
      .center = true,
      .resizable = false,
      .maximizable = false,
      .minimizable = true,
      .closable = true,
      .decorations = false,
      .transparent = false,
      .shadow = true,
      .visible = true,
      .focused = true,
      .always_on_top = false,
      .skip_taskbar = false,
      .background_rgb = 0x0d0e12,  // the page's --bg
  });
  config.page_files = page::embedded_page_files();
  // The bridge is a script message handler, not a URL, so the page needs no IPC source:
  // 'self' alone keeps every network origin out of reach of the page.
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  config.script_hash_sources.emplace_back(page::page_script_hash_source());
  config.grants.push_back(WindowGrant{
      .window_label = "main",
      .window_operations = {"minimize", "close", "start_dragging"},
  });
  return config;
}

}  // namespace kelp
