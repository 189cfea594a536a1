/*
 * Page messages enter through deliver() and go to the bridge; replies and events travel back
 * through the channel.
 */
#include "shell/app_core.hpp"

#include <utility>

#include "shell/policy.hpp"

namespace kelp::shell {

// config_ is declared first, so window_config_ and csp_ read the moved-in value; front() needs at
// least one window.
AppCore::AppCore(Builder builder, AppConfig config, std::string key)
    : config_(std::move(config)),
      window_config_(config_.windows.front()),
      key_(std::move(key)),
      handler_(builder.handler()),
      csp_(page_csp(config_)),
      channel_(*this),
      before_exit_(builder.before_exit_hook()) {}

void AppCore::before_exit() {
  // Emptied before the call, so a second call finds no hook.
  if (auto hook = std::exchange(before_exit_, nullptr)) hook();
}

void AppCore::web_process_ended() const {
  fatal("error while running " + config_.identity.package_name + ": the web process ended");
}

void AppCore::start_bridge() {
  bridge_ = std::make_unique<Bridge>(config_, key_, window_config_.label, handler_, runner_,
                                     channel_.events(), *this);
}

void AppCore::deliver(std::string_view page_uri, std::string_view message_json,
                      std::function<void(const std::string& reply_json)> answer) {
  // bridge_ is null until start_bridge() has run.
  bridge_->receive(page_uri, message_json, channel_.reply_sink(std::move(answer)));
}

}  // namespace kelp::shell
