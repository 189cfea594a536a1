#include "shell/app_config.hpp"

#include <algorithm>
#include <cctype>

#include "core/version.hpp"
#include "shell/assets.hpp"

namespace kelp::shell {
namespace {

// The window icon: a rounded tile with the brand gradient (top left to bottom right) and a
// white K, drawn here rather than shipped as an image file.
constexpr RgbaIcon make_icon() {
  RgbaIcon icon{};
  constexpr int from[3] = {0xb1, 0x8c, 0xff};  // --accent
  constexpr int to[3] = {0x8a, 0x63, 0xf2};    // --accent-2
  constexpr int radius = 7;
  // Squared distance from (px, py) to the segment (ax, ay)-(bx, by), in quarter pixels.
  auto near_segment = [](int px, int py, int ax, int ay, int bx, int by, int width) {
    const long dx = bx - ax, dy = by - ay;
    const long len2 = dx * dx + dy * dy;
    long t = ((px - ax) * dx + (py - ay) * dy) * 1024 / len2;
    t = std::clamp(t, 0L, 1024L);
    const long cx = ax * 1024 + t * dx - px * 1024;
    const long cy = ay * 1024 + t * dy - py * 1024;
    return cx * cx + cy * cy <= static_cast<long>(width) * width * 1024 * 1024 / 4;
  };
  for (int y = 0; y < ICON_SIZE; ++y) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      std::uint8_t* px = &icon[static_cast<std::size_t>((y * ICON_SIZE + x) * 4)];
      const int cx = std::clamp(x, radius, ICON_SIZE - 1 - radius);
      const int cy = std::clamp(y, radius, ICON_SIZE - 1 - radius);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius)
        continue;  // outside the tile
      const bool glyph = near_segment(x, y, 11, 8, 11, 23, 4) ||
                         near_segment(x, y, 12, 16, 21, 8, 4) ||
                         near_segment(x, y, 14, 15, 21, 23, 4);
      const int along = x + y;  // 0 .. 62 along the 135° gradient
      for (int c = 0; c < 3; ++c) {
        px[c] = glyph ? 0xff : static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * along / 62);
      }
      px[3] = 0xff;
    }
  }
  return icon;
}

constexpr RgbaIcon ICON = make_icon();

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view text = policy.substr(0, end);
    policy.remove_prefix(std::min(end + 1, policy.size()));
    Directive directive;
    while (!text.empty()) {
      const auto token_end = std::find_if(text.begin(), text.end(), is_policy_space);
      if (token_end != text.begin()) {
        std::string token(text.begin(), token_end);
        if (directive.name.empty()) {
          directive.name = std::move(token);
        } else {
          directive.sources.push_back(std::move(token));
        }
      }
      text.remove_prefix(static_cast<std::size_t>(token_end - text.begin()));
      if (!text.empty()) text.remove_prefix(1);
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name, AddedSources added) {
  if (added.nonces.empty() && added.hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return iequals(d.name, name); });
  if (it == directives.end())
    it = directives.insert(directives.end(), Directive{std::string(name), {}});
  auto& sources = it->sources;
  auto add = [&](std::string source) {
    const bool present = std::any_of(sources.begin(), sources.end(),
                                     [&](const std::string& s) { return iequals(s, source); });
    if (!present) sources.push_back(std::move(source));
  };
  add("'self'");
  for (const std::string& nonce : added.nonces) add("'nonce-" + nonce + "'");
  for (const std::string& hash : added.hashes) add(hash);
}

}  // namespace

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string AppIdentity::user_agent() const { return package_name + "/" + version.text(); }

AppConfig app_config() {
  AppConfig config;
  config.app_scheme = "kelp";
  config.app_host = "localhost";
  config.identity = AppIdentity{
      .product_name = "Kelp Studio Installer",
      .version = {VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH},
      .bundle_identifier = "com.brindle.kelp-studio-installer",
      .package_name = std::string(PACKAGE_NAME),
      .package_description = "Kelp Studio installer",
      .author = "Maren Holt",
      .icon = ICON,
  };
  config.windows.push_back(WindowConfig{
      .label = "main",
      .url = "kelp://localhost/index.html",
      .title = "Kelp Studio Installer",
      .width = 560,
      .height = 400,
      .min_size = std::nullopt,
      .max_size = std::nullopt,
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
      .fullscreen = false,
      .maximized = false,
      .always_on_top = false,
      .always_on_bottom = false,
      .visible_on_all_workspaces = false,
      .skip_taskbar = false,
      .content_protected = false,
      .theme = ColorTheme::system,
      .zoom_hotkeys = false,
  });
  // The bridge is a script message handler, not a URL, so the page needs no IPC source:
  // 'self' alone keeps every network origin out of reach of the page.
  config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  config.script_hash_sources.emplace_back(page_script_hash_source());
  config.grants.push_back(WindowGrant{
      .window_label = "main",
      .default_operations = true,
      .window_operations = {"minimize", "close", "start_dragging"},
  });
  return config;
}

bool window_operation_granted(const AppConfig& config, std::string_view label,
                              std::string_view op) {
  return std::any_of(config.grants.begin(), config.grants.end(), [&](const WindowGrant& grant) {
    return grant.window_label == label &&
           std::find(grant.window_operations.begin(), grant.window_operations.end(), op) !=
               grant.window_operations.end();
  });
}

std::string effective_csp(std::string_view configured, AddedSources scripts, AddedSources styles) {
  std::vector<Directive> directives = split_policy(configured);
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);
  std::string header;
  for (const Directive& directive : directives) {
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (const std::string& source : directive.sources) header += " " + source;
  }
  return header;
}

std::string page_csp(const AppConfig& config) {
  return effective_csp(config.content_security_policy,
                       {.nonces = {}, .hashes = config.script_hash_sources});
}

}  // namespace kelp::shell
