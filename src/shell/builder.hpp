#pragma once
// The shell's application description before it is built: the bridge's per-process key and
// the command handler. Everything else is the shell's default.

#include <functional>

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

  // Runs on the main thread once the window is gone (or the app is told to quit), before the
  // process ends; it must return within a bounded time.
  Builder& before_exit(std::function<void()> hook) {
    before_exit_ = std::move(hook);
    return *this;
  }

  Result<std::string> key_;
  // The default answers no name, so every invocation gets the not-found rejection.
  CommandHandler handler_ = [](TaskRunner&, Invocation) { return false; };
  std::function<void()> before_exit_ = nullptr;  // none: the process just ends
};

}  // namespace kelp::shell
