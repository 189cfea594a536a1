#pragma once
// Test builds only (KELP_TEST_AUTOMATION): drives the page of the real Cocoa window from inside
// the process, since nothing outside can script a WKWebView in a third-party app.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelp::shell {

struct SmokeStep {
  std::string name;    // the screenshot's name: <shots>/<name>.png
  std::string until;   // a page expression; the step waits until it is true
  std::string action;  // a page statement evaluated once the screenshot is saved
  // Run after the screenshot, before the action: empty when all is well, else what is wrong.
  std::function<std::string()> check;
};

struct SmokeScript {
  std::vector<SmokeStep> steps;
  std::filesystem::path shots;
  std::chrono::seconds timeout{120};
  // Called once at the end, passed or failed, before the process ends or the window closes.
  std::function<void()> cleanup;
};

// Queues the driver on the main queue; it starts once the window's run loop does. A step that
// fails, or a script that outlasts its timeout, ends the process with status 1 and says why on
// standard error. The last step's action is expected to close the window.
void start_smoke_driver(SmokeScript script);

}  // namespace kelp::shell
