// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKWebViewConfiguration.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKWebViewConfiguration.h at 13873b2f58fb7748c641b8f29ebc19e5ea73f267.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKPreferences;
@class WKUserContentController;
@class WKWebsiteDataStore;
@protocol WKURLSchemeHandler;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKWebViewConfiguration : NSObject
@property(nonatomic, strong) WKPreferences* preferences;
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore WK_API_AVAILABLE(macos(10.11));
- (void)setURLSchemeHandler:(nullable id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme WK_API_AVAILABLE(macos(10.13));
@end

NS_ASSUME_NONNULL_END
