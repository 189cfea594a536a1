// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKNavigationDelegate.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKNavigationDelegate.h at 06dcb620a8a96ca6674eb2914d92e35c630d85b2.
// Every method is optional; the WKNavigation arguments are null_unspecified, as WebKit has them.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKNavigation;
@class WKNavigationAction;
@class WKWebView;

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload WK_API_AVAILABLE(macos(11.3)),
} WK_API_AVAILABLE(macos(10.10));

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(null_unspecified WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFinishNavigation:(null_unspecified WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(null_unspecified WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView WK_API_AVAILABLE(macos(10.11));
@end

NS_ASSUME_NONNULL_END
