#pragma once
// The origin rules, the same for every backend: what counts as the app origin, which frame may
// use the bridge, where the view may navigate, and what the app scheme answers.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace kelp::shell {

// Whether uri is a document of the app origin (<scheme>://<host>/...).
bool is_app_origin(const AppConfig& config, std::string_view uri);

// A frame as the web engine describes the sender of a page message: its security origin (port
// 0 when it has none) and whether it is the top frame.
struct FrameOrigin {
  std::string_view scheme;
  std::string_view host;
  int port = 0;
  bool main_frame = false;
};
// Whether that frame may use the bridge: only the top frame of the app origin, exactly (the
// rule the GTK backend's user-script allow-list applies).
bool may_use_bridge(const AppConfig& config, const FrameOrigin& frame);

// Whether the view may navigate to `uri`: documents of the app origin, and about: pages.
bool may_navigate(const AppConfig& config, std::string_view uri);

struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // on documents only
};

// The answer to an app scheme request for `uri` (whose path is `path`): one of the
// configuration's page files, with the policy header `csp` on documents. Nothing for another
// origin or an unknown file.
std::optional<SchemeResponse> answer_scheme_request(const AppConfig& config, std::string_view csp,
                                                    std::string_view uri, std::string_view path);

}  // namespace kelp::shell
