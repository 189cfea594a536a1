#pragma once
// The compiled-in configuration record of the shell: identity, the one window, the page's
// content security policy and the window operations the page may call.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;  // "major.minor.patch"
};

inline constexpr int ICON_SIZE = 32;
using RgbaIcon = std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4>;  // rows top to bottom, RGBA

struct AppIdentity {
  std::string product_name;
  Version version;
  std::string bundle_identifier;
  std::string package_name;
  std::string package_description;
  std::string author;
  RgbaIcon icon;
  // "<package name>/<version>", the HTTP user agent.
  std::string user_agent() const;
};

enum class ColorTheme { system, light, dark };

struct WindowConfig {
  std::string label;
  std::string url;  // the start page under the app origin
  std::string title;
  int width = 0;  // inner size in logical pixels
  int height = 0;
  std::optional<std::array<int, 2>> min_size;
  std::optional<std::array<int, 2>> max_size;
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
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  ColorTheme theme = ColorTheme::system;
  bool zoom_hotkeys = false;
  // Shown before the page's first paint: the page's own background, so no white frame flashes.
  std::uint32_t background_rgb = 0x0d0e12;
};

// What one window's page may ask of the shell beyond the three commands.
struct WindowGrant {
  std::string window_label;
  bool default_operations =
      false;  // queries, event (un)subscription and emission, menus, paths, ...
  std::vector<std::string>
      window_operations;  // bridge op names: "minimize", "close", "start_dragging"
};

struct AppConfig {
  std::string app_scheme;  // page origin is <scheme>://<host>
  std::string app_host;
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;           // the configured policy, header syntax
  std::vector<std::string> script_hash_sources;  // "'sha256-…'" per embedded script
  std::vector<WindowGrant> grants;
};

// This program's record. Cheap to build; build it once and pass it down.
AppConfig app_config();

// Whether the page of window `label` may call the window operation `op`.
bool window_operation_granted(const AppConfig& config, std::string_view label, std::string_view op);

// Sources a response adds to one directive: fresh nonces (bare values) and recorded hash sources.
struct AddedSources {
  std::span<const std::string> nonces;
  std::span<const std::string> hashes;
};

// The Content-Security-Policy header value of an HTML response: the configured policy with
// 'self', the nonces and then the hashes added to script-src and to style-src (each directive
// created when missing, left alone when nothing is added). Directive names compare
// case-insensitively.
std::string effective_csp(std::string_view configured, AddedSources scripts,
                          AddedSources styles = {});

// The header for an HTML page of this program: no nonce placeholders, the recorded script hashes.
std::string page_csp(const AppConfig& config);

}  // namespace kelp::shell
