/*
 * Decides by exact, case-sensitive comparison with the configured scheme and host what belongs to
 * the app. Navigation and scheme requests share one prefix test on the uri, while the bridge check
 * compares a frame's separate origin fields.
 */
#include "shell/page_origin.hpp"

#include <utility>

#include "shell/assets.hpp"

namespace kelp::shell {

bool is_app_origin(const AppConfig& config, std::string_view uri) {
  // The closing slash ends the host: with host "app", a uri on "app.other" does not match, nor
  // does one that stops after the host.
  const std::string prefix = config.app_scheme + "://" + config.app_host + "/";
  return uri.starts_with(prefix);
}

bool may_use_bridge(const AppConfig& config, const FrameOrigin& frame) {
  return frame.main_frame && frame.scheme == config.app_scheme && frame.host == config.app_host &&
         frame.port == 0;
}

bool may_navigate(const AppConfig& config, std::string_view uri) {
  return is_app_origin(config, uri) || uri.starts_with("about:");
}

std::optional<SchemeResponse> answer_scheme_request(const AppConfig& config, std::string_view csp,
                                                    std::string_view uri, std::string_view path) {
  if (!is_app_origin(config, uri)) return std::nullopt;
  std::optional<ServedFile> file = serve_page_file(config.page_files, path);
  if (!file) return std::nullopt;
  SchemeResponse response{std::move(file->body), std::string(file->content_type), std::nullopt};
  // Only documents carry the policy; scripts and styles are governed by the document's.
  if (response.content_type.starts_with("text/html")) {
    response.content_security_policy = std::string(csp);
  }
  return response;
}

}  // namespace kelp::shell
