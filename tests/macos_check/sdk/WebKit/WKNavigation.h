// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKNavigation.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKNavigation.h at 2b43ecc1a6ae69c2b548e2a4aca94244e08a0cbe (its one
// property is iOS-only).
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKNavigation : NSObject
@end

NS_ASSUME_NONNULL_END
