#pragma once
// The contract every webview backend fulfils, and nothing else: gtk/ on Linux, cocoa/ on macOS,
// exactly one linked per program. Only the backends, the run routine and backend.cpp (the
// portable end_process) include this header; no toolkit type appears in it.

#include <memory>

#include "core/error.hpp"
#include "shell/app_config.hpp"
#include "shell/builder.hpp"

namespace kelp::shell {

class App;  // the backend's application: window, view, app scheme, bridge transport
struct AppDeleter {
  void operator()(App* app) const noexcept;
};
using AppHandle = std::unique_ptr<App, AppDeleter>;

// What a backend owes, in the order the run routine calls it:
//
// build: main thread, before the loop; makes the window system connection, web context, app
//   scheme, injected bridge script, script message channel, bridge and task runtime. Fails
//   without a window system, without a window in `config`, or when `builder` holds no key.
//   The App lives until the process ends.
Result<AppHandle> build(Builder builder, AppConfig config);
// run: main thread; creates the window once the loop is ready, loads the start page and runs
//   the loop. Returns when the window is gone; the App stays alive (tasks may still use it).
void run(App& app);
// end_process (portable, backend.cpp): any thread, never returns; flushes output and ends the
//   process without joining tasks or running destructors. Called after run() returns, and by
//   any toolkit path that would otherwise end the process itself (macOS Quit).
[[noreturn]] void end_process();

}  // namespace kelp::shell
