// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKContentWorld.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKContentWorld.h at 1ef95fe531cc2f43866229874c5e16c90696d0ba.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(11.0))
@interface WKContentWorld : NSObject
+ (instancetype)new NS_UNAVAILABLE;
- (instancetype)init NS_UNAVAILABLE;
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
@end

NS_ASSUME_NONNULL_END
