#pragma once
// The Content-Security-Policy header of the page: the configured policy with the sources a
// response adds.

#include <span>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace kelp::shell {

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
