// The effective policy header: the configured policy with the page's script and style sources.
#include "shell/policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::shell {
namespace {

using Sources = std::vector<std::string>;

// Whole header strings are compared, so the order of directives and of sources counts. An existing
// directive keeps its position and spelling, while a missing one is appended without taking over
// what default-src lists.
TEST(EffectivePolicy, AddsSelfThenNoncesThenHashes) {
  const Sources no_sources;
  // Nonces are given bare and come out wrapped, n0nce as 'nonce-n0nce'; hashes already carry their
  // quotes and go in unchanged.
  const Sources nonce = {"n0nce"};
  const Sources hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  struct Case {
    const char* name;
    std::string configured;
    // Nonces come first, hashes second. An empty pair leaves its directive alone: not even 'self'
    // is added.
    AddedSources scripts;
    AddedSources styles;
    // Sources already present are not repeated: 'SELF' counts as 'self' and 'sha256-AAA=' is
    // found, so only 'sha256-BBB=' is appended.
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to add leaves the policy as configured",
       "default-src 'self'; img-src data:",
       {},
       {},
       "default-src 'self'; img-src data:"},
      {"missing script-src is created",
       "default-src 'none'",
       {no_sources, hashes},
       {},
       "default-src 'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"existing script-src keeps its sources, gains 'self'",
       "script-src https://cdn.test; object-src 'none'",
       {nonce, hashes},
       {},
       "script-src https://cdn.test 'self' 'nonce-n0nce' 'sha256-AAA=' 'sha256-BBB='; object-src "
       "'none'"},
      {"names and keywords compare without case",
       "SCRIPT-SRC 'SELF' 'sha256-AAA='",
       {no_sources, hashes},
       {},
       "SCRIPT-SRC 'SELF' 'sha256-AAA=' 'sha256-BBB='"},
      {"style sources go to style-src only",
       "default-src 'self'; style-src 'unsafe-inline'",
       {},
       {nonce, no_sources},
       "default-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-n0nce'"},
      {"stray separators and spacing are normalised",
       " default-src\t'self'  ;; img-src  data: ;",
       {},
       {},
       "default-src 'self'; img-src data:"},
      {"empty policy with a hash",
       "",
       {no_sources, hashes},
       {},
       "script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effective_csp(c.configured, c.scripts, c.styles), c.expected);
  }
}

}  // namespace
}  // namespace kelp::shell
