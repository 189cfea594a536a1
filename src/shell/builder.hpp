#pragma once
// The shell's application description before it is built: the bridge's per-process key and
// the command handler. Everything else is the shell's default.

#include "core/error.hpp"
#include "shell/bridge.hpp"

namespace kelp::shell {

struct Builder {
  // Draws the invocation key; a failure to draw it is kept and reported when building.
  static Builder with_defaults();

  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  Result<std::string> key_;
  // The default answers no name, so every invocation gets the not-found rejection.
  CommandHandler handler_ = [](TaskRunner&, Invocation) { return false; };
};

}  // namespace kelp::shell
