/*
 * Splits the configured policy into directives, merges extra sources into script-src and
 * style-src, and joins everything back into one header line. Directives keep their configured
 * order, and one that has to be created goes last. Whitespace shrinks to single spaces and empty
 * directives vanish on the way.
 */
#include "shell/policy.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace kelp::shell {

namespace {

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The first token of each piece is the name and the rest are its sources, so "img-src *; ;" gives
// one directive. Repeated names stay separate entries.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view text = policy.substr(0, end);
    // Without a semicolon, end is the remaining size, so end + 1 must be capped: for "ab", 3
    // becomes 2 and the loop ends.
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
  // Must come before the lookup: otherwise a response that adds nothing would still gain 'self',
  // or a new directive that takes over from default-src.
  if (added.nonces.empty() && added.hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return ascii_iequal(d.name, name); });
  if (it == directives.end())
    it = directives.insert(directives.end(), Directive{std::string(name), {}});
  // Taken after the insert, which may reallocate the vector and would leave an earlier reference
  // dangling.
  auto& sources = it->sources;
  auto add = [&](std::string source) {
    const bool present = std::any_of(sources.begin(), sources.end(),
                                     [&](const std::string& s) { return ascii_iequal(s, source); });
    if (!present) sources.push_back(std::move(source));
  };
  add("'self'");
  for (const std::string& nonce : added.nonces) add("'nonce-" + nonce + "'");
  for (const std::string& hash : added.hashes) add(hash);
}

}  // namespace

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

// Leaves the styles argument at its empty default, so style-src stays as configured.
std::string page_csp(const AppConfig& config) {
  return effective_csp(config.content_security_policy,
                       {.nonces = {}, .hashes = config.script_hash_sources});
}

}  // namespace kelp::shell
