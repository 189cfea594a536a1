// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKPreferences.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKPreferences.h at 0b0966a11af257234bb25161949e11b9b582f148.
// WebKit's WKPreferences has no assume-nonnull region; its one property here has no pointer.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKPreferences : NSObject
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

NS_ASSUME_NONNULL_END
