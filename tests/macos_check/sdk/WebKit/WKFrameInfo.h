// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKFrameInfo.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKFrameInfo.h at 8c66d3c27f2baa911ed3876fd42c49b64ebcc422.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKSecurityOrigin;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKFrameInfo : NSObject
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin WK_API_AVAILABLE(macos(10.11));
@end

NS_ASSUME_NONNULL_END
