#pragma once
// The shell's application description before it is built: the bridge's per-process key and
// the command handler. Everything else is the shell's default.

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

  const Result<std::string>& key() const { return key_; }
  const CommandHandler& handler() const { return handler_; }

 private:
  explicit Builder(Result<std::string> key) : key_(std::move(key)) {}

  Result<std::string> key_;
  // The default answers no name, so every invocation gets the not-found rejection.
  CommandHandler handler_ = [](TaskRunner&, Invocation) { return false; };
};

}  // namespace kelp::shell
