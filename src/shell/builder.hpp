#pragma once
// The shell's application description before it is built: the bridge's per-process key and
// the command handler. Everything else is the shell's default.

#include <functional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "shell/bridge.hpp"

namespace kelp::shell {

class Builder {
 public:
  // Draws the invocation key; a failure to draw it is kept and reported when building.
  static Builder with_defaults();

  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }

  // Runs once the window is gone or hidden (or the app is told to quit), before the process
  // ends, on a thread the backend chooses (the main thread may go on delivering replies and
  // events meanwhile); it must return within a bounded time.
  Builder& before_exit(std::function<void()> hook) {
    before_exit_ = std::move(hook);
    return *this;
  }

  const Result<std::string>& key() const { return key_; }
  const CommandHandler& handler() const { return handler_; }
  const std::function<void()>& before_exit_hook() const { return before_exit_; }

 private:
  explicit Builder(Result<std::string> key) : key_(std::move(key)) {}

  Result<std::string> key_;
  // The default answers no name, so every invocation gets the not-found rejection.
  CommandHandler handler_ = [](TaskRunner&, Invocation) { return false; };
  std::function<void()> before_exit_;  // none: the process just ends
};

}  // namespace kelp::shell
