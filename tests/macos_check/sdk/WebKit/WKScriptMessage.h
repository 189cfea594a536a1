// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKScriptMessage.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKScriptMessage.h at 5419f771355c14f44144443a78c2b8f7edb6e95a.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKFrameInfo;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@end

NS_ASSUME_NONNULL_END
