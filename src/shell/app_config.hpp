#pragma once
// The configuration record the app hands the shell: identity, the one window, the page files,
// the page's content security policy (the header is built in policy.hpp) and the window
// operations the page may call. The app fills it; the shell holds no product's values.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/icon.hpp"

namespace kelp::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;  // "major.minor.patch"
};

struct AppIdentity {
  std::string product_name;
  Version version;
  std::string bundle_identifier;
  std::string package_name;
  std::string author;
  RgbaIcon icon;
};

struct WindowConfig {
  std::string label;
  std::string url;  // the start page under the app origin
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
  bool center = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Shown before the page's first paint: the page's own background, so no white frame flashes.
  std::uint32_t background_rgb = 0xffffff;
};

// What one window's page may ask of the shell beyond the three commands.
struct WindowGrant {
  std::string window_label;
  std::vector<std::string>
      window_operations;  // bridge op names: "minimize", "close", "start_dragging"
};

struct AppConfig {
  std::string app_scheme;  // page origin is <scheme>://<host>
  std::string app_host;
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  // Served by the app scheme, by path; the app keeps them for as long as the shell runs (the
  // page build's tables are static).
  std::span<const EmbeddedFile> page_files;
  std::string content_security_policy;           // the configured policy, header syntax
  std::vector<std::string> script_hash_sources;  // "'sha256-…'" per embedded script
  std::vector<WindowGrant> grants;
};

// Whether the page of window `label` may call the window operation `op`.
bool window_operation_granted(const AppConfig& config, std::string_view label, std::string_view op);

}  // namespace kelp::shell
