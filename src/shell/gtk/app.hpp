#pragma once
// The WebKitGTK backend: one window with the page, the app scheme and the bridge's transport.
// This header includes no GTK type, so the run routine can use it.

#include <memory>

#include "lib/error.hpp"
#include "shell/app_config.hpp"
#include "shell/builder.hpp"

namespace kelp::shell::gtk {

class App;

struct AppDeleter {
  void operator()(App* app) const noexcept;
};
using AppHandle = std::unique_ptr<App, AppDeleter>;

// Opens the display, prepares the web context, the scheme, the bridge and the task runtime.
// Fails when there is no display or the builder could not draw its key. Main thread.
Result<AppHandle> build(Builder builder, AppConfig config);

// Creates the configured window once the loop is ready, loads its start page and runs the
// loop. Returns when the window is gone; the caller then ends the process without waiting for
// tasks that may still run.
void run(App& app);

}  // namespace kelp::shell::gtk
