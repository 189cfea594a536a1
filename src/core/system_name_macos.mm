#import <Foundation/Foundation.h>

#include "core/platform.hpp"

namespace kelp {

std::string system_description() {
  @autoreleasepool {
    NSString* version = [[NSProcessInfo processInfo] operatingSystemVersionString];
    // The system gives "Version 14.5 (Build 23F79)"; support reads the name with it.
    return version != nil ? "macOS " + std::string([version UTF8String]) : std::string("macOS");
  }
}

}  // namespace kelp
