// CHECK-ONLY STAND-IN, not WebKit's header: the umbrella over our stand-ins, each of which names
// the WebKit header and revision its declarations were checked against. Only what our code uses is
// declared, with WebKit's nullability, availability and unavailable initialisers, so that the
// check rejects what Apple's SDK rejects; it cannot catch a name misspelt the same way here.
#pragma once
#import <AppKit/AppKit.h>

#import <WebKit/WKFoundation.h>
#import <WebKit/WKPreferences.h>
#import <WebKit/WKSecurityOrigin.h>
#import <WebKit/WKFrameInfo.h>
#import <WebKit/WKNavigation.h>
#import <WebKit/WKNavigationAction.h>
#import <WebKit/WKWindowFeatures.h>
#import <WebKit/WKContentWorld.h>
#import <WebKit/WKUserScript.h>
#import <WebKit/WKScriptMessage.h>
#import <WebKit/WKScriptMessageHandlerWithReply.h>
#import <WebKit/WKUserContentController.h>
#import <WebKit/WKURLSchemeTask.h>
#import <WebKit/WKURLSchemeHandler.h>
#import <WebKit/WKWebsiteDataStore.h>
#import <WebKit/WKWebViewConfiguration.h>
#import <WebKit/WKNavigationDelegate.h>
#import <WebKit/WKUIDelegate.h>
#import <WebKit/WKWebView.h>
