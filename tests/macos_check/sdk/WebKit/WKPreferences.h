// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKPreferences.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKPreferences.h at 0b0966a11af257234bb25161949e11b9b582f148.
// Like WebKit's, it has no assume-nonnull region.
#pragma once
#import <WebKit/WKFoundation.h>

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKPreferences : NSObject
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end
