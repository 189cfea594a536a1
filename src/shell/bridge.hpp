#pragma once
// The native end of the page bridge, free of any GUI toolkit: the per-process key, the request
// format, routing to the command handler or the window, and the reply envelope. The scripts the
// page is given are in page_scripts.hpp, the origin rules in page_origin.hpp.
//
// Page to native, every message carries the per-process key:
//   {key, kind:"invoke", cmd, args}            -> the command handler
//   {key, kind:"window", label, op}            -> a window operation, if granted
// Native to page, the promise value: {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/error.hpp"
#include "shell/app_config.hpp"

namespace kelp::shell {

inline constexpr std::size_t IPC_KEY_BYTES = 32;

// The program's one command handler, bound to its settings: false when the name is not a command.
using CommandHandler = std::function<bool(TaskRunner&, Invocation)>;

// IPC_KEY_BYTES from the OS entropy source as lower-case hex.
Result<std::string> make_ipc_key();

// The reply envelopes; the argument is serialised JSON.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view error_json);
// An error envelope carrying a text of the shell's own.
std::string reply_error_text(std::string_view message);

// Window operations the backend performs for the page; called on the main thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
};

// One pending page promise. send() takes a reply envelope, may be called from any thread and
// is called exactly once by the bridge.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void send(std::string reply_json) = 0;
};

class Bridge {
 public:
  // config, runner and window must outlive the bridge.
  Bridge(const AppConfig& config, std::string key, std::string window_label, CommandHandler handler,
         TaskRunner& runner, std::shared_ptr<EventEmitter> app, WindowControl& window);

  // One message posted by the page (as JSON text) while the view shows page_uri. Main thread.
  // Every path settles `reply` exactly once, now or later from a task.
  void receive(std::string_view page_uri, std::string_view message_json,
               std::shared_ptr<ReplySink> reply);

 private:
  void invoke(const nlohmann::json& message, std::shared_ptr<ReplySink> reply);
  void window_operation(const nlohmann::json& message, ReplySink& reply);

  const AppConfig& config_;
  std::string key_;
  std::string window_label_;
  CommandHandler handler_;
  TaskRunner& runner_;
  std::shared_ptr<EventEmitter> app_;
  WindowControl& window_;
};

}  // namespace kelp::shell
