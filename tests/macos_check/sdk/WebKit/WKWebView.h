// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKWebView.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKWebView.h at 0221e8b1024c21a6695c1866f13968c3106de6bc
// and, for the macOS 12 and 13.3 members, a later stored revision (the one that adds
// writingToolsActive, macOS 15; the store names no commit for it). Apple declares the frame as
// CGRect, which on macOS is NSRect.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKNavigation;
@class WKWebViewConfiguration;
@protocol WKNavigationDelegate;
@protocol WKUIDelegate;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKWebView : NSView
@property(nullable, nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nullable, nonatomic, weak) id<WKUIDelegate> UIDelegate;
- (instancetype)initWithFrame:(NSRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
- (nullable instancetype)initWithCoder:(NSCoder*)coder NS_DESIGNATED_INITIALIZER;
- (nullable WKNavigation*)loadRequest:(NSURLRequest*)request;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^_Nullable)(_Nullable id, NSError* _Nullable error))completionHandler;
@property(nonatomic) BOOL allowsBackForwardNavigationGestures;
@property(nonatomic) BOOL allowsLinkPreview WK_API_AVAILABLE(macos(10.11));
@property(nonatomic) BOOL allowsMagnification;
@property(nonatomic, null_resettable, copy) NSColor* underPageBackgroundColor WK_API_AVAILABLE(macos(12.0));
@property(nonatomic, getter=isInspectable) BOOL inspectable WK_API_AVAILABLE(macos(13.3));
@end

NS_ASSUME_NONNULL_END
