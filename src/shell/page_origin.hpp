#pragma once
// What the view may show and what the app scheme answers: the navigation policy and the
// scheme's responses, the same for every backend.

#include <optional>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace kelp::shell {

// Whether the view may navigate to `uri`: documents of the app origin, and about: pages.
bool may_navigate(const AppConfig& config, std::string_view uri);

struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // on documents only
};

// The answer to an app scheme request for `uri` (whose path is `path`): a page file, with the
// policy header `csp` on documents. Nothing for another origin or an unknown file.
std::optional<SchemeResponse> answer_scheme_request(const AppConfig& config, std::string_view csp,
                                                    std::string_view uri, std::string_view path);

}  // namespace kelp::shell
