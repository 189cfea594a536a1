// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKSecurityOrigin.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKSecurityOrigin.h at 8c66d3c27f2baa911ed3876fd42c49b64ebcc422.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(10.11))
@interface WKSecurityOrigin : NSObject
- (instancetype)init NS_UNAVAILABLE;
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
@property(nonatomic, readonly) NSInteger port;
@end

NS_ASSUME_NONNULL_END
