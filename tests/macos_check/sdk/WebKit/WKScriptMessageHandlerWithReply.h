// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKScriptMessageHandlerWithReply.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKScriptMessageHandlerWithReply.h at 2739e4d5c48085d63cc5fd0d9a069d64402c2db1.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKScriptMessage;
@class WKUserContentController;

@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply,
                                        NSString* _Nullable errorMessage))replyHandler
    WK_API_AVAILABLE(macos(11.0));
@end

NS_ASSUME_NONNULL_END
