// CHECK-ONLY STAND-IN, not WebKit's header: the macros WebKit's public headers are written with,
// reduced to what a macOS 11 syntax check needs. WebKit's own WK_API_AVAILABLE is API_AVAILABLE.
#pragma once
#import <Foundation/Foundation.h>
#include <os/availability.h>

#define WK_API_AVAILABLE(...) API_AVAILABLE(__VA_ARGS__)
#define WK_CLASS_AVAILABLE(...) API_AVAILABLE(__VA_ARGS__)
