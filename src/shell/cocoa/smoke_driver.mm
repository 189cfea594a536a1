// The smoke driver of the Cocoa test build: waits for page states by evaluating expressions
// in the window's web view, saves `screencapture -l` images of the window, runs the test's
// checks and presses buttons by script. Compiled with ARC, only with KELP_TEST_AUTOMATION.

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#include <dispatch/dispatch.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/cocoa/smoke_driver.hpp"

extern char** environ;

namespace kelp::shell {
namespace {

constexpr std::int64_t POLL_NANOSECONDS = 100'000'000;

class Driver {
 public:
  explicit Driver(SmokeScript script)
      : script_(std::move(script)), deadline_(std::chrono::steady_clock::now() + script_.timeout) {}

  // One poll on the main queue; schedules the next until the script ends the process.
  void poll() {
    if (std::chrono::steady_clock::now() > deadline_) {
      fail(finished_ ? "the window did not close after the last step"
                     : "timed out waiting for step \"" + current().name + "\"");
    }
    if (finished_) return again();
    WKWebView* view = find_view();
    if (!view || waiting_) return again();
    waiting_ = true;
    NSString* probe = [[NSString alloc] initWithBytes:current().until.data()
                                               length:current().until.size()
                                             encoding:NSUTF8StringEncoding];
    [view evaluateJavaScript:probe
           completionHandler:^(id result, NSError* error) {
             waiting_ = false;
             const bool reached =
                 !error && [result isKindOfClass:[NSNumber class]] && [result boolValue];
             if (reached && !finished_) finish_step(view);
           }];
    again();
  }

 private:
  const SmokeStep& current() const { return script_.steps[next_]; }

  void again() {
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, POLL_NANOSECONDS), dispatch_get_main_queue(),
                     this, [](void* self) {
                       @autoreleasepool {
                         static_cast<Driver*>(self)->poll();
                       }
                     });
  }

  static WKWebView* find_view() {
    for (NSWindow* window in [NSApp windows]) {
      if ([[window contentView] isKindOfClass:[WKWebView class]]) {
        return static_cast<WKWebView*>([window contentView]);
      }
    }
    return nil;
  }

  void finish_step(WKWebView* view) {
    const SmokeStep& step = current();
    std::string shot = (script_.shots / (step.name + ".png")).string();
    std::string window = std::to_string([[view window] windowNumber]);
    // -x: no sound; -o: the window without its shadow; -l: that one window.
    if (!run({"/usr/sbin/screencapture", "-x", "-o", "-l" + window, shot})) {
      fail("screencapture could not save " + shot);
    }
    std::fprintf(stderr, "smoke: %s reached, saved %s\n", step.name.c_str(), shot.c_str());
    if (step.check) {
      std::string problem = step.check();
      if (!problem.empty()) fail(step.name + ": " + problem);
    }
    const bool last = next_ + 1 == script_.steps.size();
    if (last && script_.cleanup) script_.cleanup();
    NSString* action = [[NSString alloc] initWithBytes:step.action.data()
                                                length:step.action.size()
                                              encoding:NSUTF8StringEncoding];
    [view evaluateJavaScript:action completionHandler:nil];
    if (!last) {
      ++next_;
      return;
    }
    // The action closes the window and the run ends the process; one more poll is its grace.
    finished_ = true;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  }

  [[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "smoke: FAILED: %s\n", why.c_str());
    if (script_.cleanup) script_.cleanup();
    std::fflush(nullptr);
    _exit(1);
  }

  static bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  SmokeScript script_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t next_ = 0;
  bool waiting_ = false;
  bool finished_ = false;
};

}  // namespace

void start_smoke_driver(SmokeScript script) {
  if (script.steps.empty()) return;
  // Lives until the process ends: the last step closes the window and the run ends it.
  Driver* driver = new Driver(std::move(script));
  dispatch_async_f(dispatch_get_main_queue(), driver, [](void* self) {
    @autoreleasepool {
      static_cast<Driver*>(self)->poll();
    }
  });
}

}  // namespace kelp::shell
