// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKWindowFeatures.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKWindowFeatures.h at a stored revision with WK_SWIFT_UI_ACTOR
// (the store names no commit); nothing of it is read, the class is only passed through.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKWindowFeatures : NSObject
@end

NS_ASSUME_NONNULL_END
