#pragma once
// The portable half of every backend's App: what it was built from, the task runtime, the page
// channel and the bridge. A backend derives from it, supplies the window operations and the
// main thread (WindowControl, PageTarget), and hands each page message to deliver().

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/task_runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/page_channel.hpp"

namespace kelp::shell {

class AppCore : public WindowControl, public PageTarget {
 public:
  // The builder's before-exit hook, once, whichever way the backend comes to end. Main thread.
  void before_exit();
  // The web content process is gone and the page with it: fatal, naming the program. Any thread.
  [[noreturn]] void web_process_ended() const;

 protected:
  // `config` lists at least one window; the first is the one the backend opens.
  AppCore(Builder builder, AppConfig config, std::string key);

  // Makes the bridge; the backend calls it once, when it can deliver to the page.
  void start_bridge();

  // One message posted by the page shown at `page_uri`. `answer` carries the reply back on the
  // main thread, after the events sent before it. Main thread.
  void deliver(std::string_view page_uri, std::string_view message_json,
               std::function<void(const std::string& reply_json)> answer);

  AppConfig config_;
  WindowConfig window_config_;
  std::string key_;
  CommandHandler handler_;
  std::string csp_;  // the policy header served with the page's HTML
  ThreadPoolRunner runner_;
  PageChannel channel_;
  std::unique_ptr<Bridge> bridge_;

 private:
  std::function<void()> before_exit_;
};

}  // namespace kelp::shell
