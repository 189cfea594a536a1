// NSRunningApplication is the one way to ask an app to quit as a user would (it may ask to save);
// it is declared by AppKit, the one AppKit header included outside the window backend.
#import <AppKit/NSRunningApplication.h>
#import <Foundation/Foundation.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "release/running_app.hpp"

namespace fs = std::filesystem;

namespace kelp::release {

namespace {

NSURL* bundle_url(const fs::path& bundle) {
  NSString* path =
      [[NSFileManager defaultManager] stringWithFileSystemRepresentation:bundle.c_str()
                                                                  length:bundle.native().size()];
  return [[NSURL fileURLWithPath:path isDirectory:YES] URLByResolvingSymlinksInPath];
}

bool same_bundle(NSRunningApplication* app, NSURL* wanted) {
  NSURL* url = [app bundleURL];
  if (url == nil) return false;
  return [[[url URLByResolvingSymlinksInPath] path] isEqualToString:[wanted path]];
}

}  // namespace

std::vector<pid_t> running_instances(const fs::path& bundle) {
  std::vector<pid_t> found;
  @autoreleasepool {
    NSURL* wanted = bundle_url(bundle);
    NSString* identifier = [[NSBundle bundleWithURL:wanted] bundleIdentifier];
    if (identifier == nil) return found;
    const pid_t self = ::getpid();
    for (NSRunningApplication* app in
         [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]) {
      if ([app isTerminated] || [app processIdentifier] == self || !same_bundle(app, wanted))
        continue;
      found.push_back([app processIdentifier]);
    }
  }
  return found;
}

void ask_to_quit(pid_t pid) {
  @autoreleasepool {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    if (app != nil) (void)[app terminate];
  }
}

bool still_running(pid_t pid, const fs::path& bundle) {
  // The process table answers at once; the application record may lag behind it.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  @autoreleasepool {
    NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
    return app != nil && ![app isTerminated] && same_bundle(app, bundle_url(bundle));
  }
}

}  // namespace kelp::release
