// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKURLSchemeHandler.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKURLSchemeHandler.h at a2d5b2a07805e9c7dfcb02ee37aad1524882cee6.
// Both methods are required.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKWebView;
@protocol WKURLSchemeTask;

WK_API_AVAILABLE(macos(10.13))
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

NS_ASSUME_NONNULL_END
