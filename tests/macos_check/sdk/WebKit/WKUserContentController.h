// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKUserContentController.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKUserContentController.h at a stored revision whose class carries WK_SWIFT_UI_ACTOR
// (the store names no commit for it; the older 8c66d3c27f2b lacks the macOS 11 methods).
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKContentWorld;
@class WKUserScript;
@protocol WKScriptMessageHandlerWithReply;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name WK_API_AVAILABLE(macos(11.0));
@end

NS_ASSUME_NONNULL_END
