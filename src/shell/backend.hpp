#pragma once
// What every webview backend implements (build, run), and the portable helpers both backends
// share. Exactly one backend is linked per platform: gtk/ on Linux, cocoa/ on macOS. No toolkit
// type appears here, so the run routine includes only this header.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/app_config.hpp"
#include "shell/builder.hpp"

namespace kelp::shell {

// ---- Implemented by the backend ----
class App;  // the backend's application: window, view, scheme, bridge transport, task runtime
struct AppDeleter {
  void operator()(App* app) const noexcept;
};
using AppHandle = std::unique_ptr<App, AppDeleter>;

// Main thread, before the loop: window system, web context, app scheme, injected bridge script,
// script message channel, bridge, task runtime. Fails without a window system, without a window
// in the configuration, or when the builder could not draw its key.
Result<AppHandle> build(Builder builder, AppConfig config);

// Main thread: creates the window once the loop is ready, loads the start page, runs the loop.
// Returns when the window is gone; the caller then calls end_process(). A toolkit path that ends
// the process itself (macOS Quit) must go through end_process() too.
void run(App& app);

// ---- Shared by both backends (portable, src/shell/backend_support.cpp) ----
// How long progress events may wait to be delivered together with the ones after them.
inline constexpr std::chrono::milliseconds EVENT_BATCH{8};
[[noreturn]] void end_process();                                   // fflush(nullptr); _exit(0)
[[noreturn]] void fatal(std::string_view message);                 // stderr + abort
bool may_navigate(const AppConfig& config, std::string_view uri);  // app origin or about:
struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;
};
std::optional<SchemeResponse> answer_scheme_request(const AppConfig& config, std::string_view csp,
                                                    std::string_view uri, std::string_view path);
std::string unanswered_reply();  // "the request ended without an answer"

// Moves into bridge.hpp as a second parameter of bridge_script (default: structured).
enum class BridgeTransport { structured, json_text };
std::string bridge_script(std::string_view key, BridgeTransport transport);

}  // namespace kelp::shell
