// CHECK-ONLY STAND-IN, not Apple's header. It declares exactly the WebKit API that
// src/shell/cocoa/app.mm uses, one declaration per use, each written from Apple's WebKit
// documentation with the macOS release that introduced it, so that the Objective-C++ backend
// can be syntax-checked on Linux against GNUstep's Foundation and AppKit. It proves only that
// the backend agrees with these lines; the first build against Apple's SDK is the authority.
// Apple declares geometry as CGRect; on macOS NSRect is the same type, so NSRect stands in.
// Apple's delegate properties are weak; without ARC here they are declared assign.
#pragma once
#import <AppKit/AppKit.h>

#define KELP_MACOS(version) __attribute__((availability(macos, introduced = version)))

@class WKWebView;
@class WKUserContentController;

KELP_MACOS(10.11)
@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)nonPersistentDataStore;
@end

KELP_MACOS(10.10)
@interface WKPreferences : NSObject
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@end

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd
} KELP_MACOS(10.10);

KELP_MACOS(10.10)
@interface WKUserScript : NSObject
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

KELP_MACOS(11.0)
@interface WKContentWorld : NSObject
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
@end

KELP_MACOS(10.11)
@interface WKSecurityOrigin : NSObject
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
@property(nonatomic, readonly) NSInteger port;
@end

KELP_MACOS(10.10)
@interface WKFrameInfo : NSObject
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin KELP_MACOS(10.11);
@end

KELP_MACOS(10.10)
@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
@end

KELP_MACOS(11.0)
@protocol WKScriptMessageHandlerWithReply <NSObject>
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply,
                                        NSString* _Nullable errorMessage))replyHandler;
@end

KELP_MACOS(10.10)
@interface WKUserContentController : NSObject
- (void)addUserScript:(WKUserScript*)userScript;
- (void)addScriptMessageHandlerWithReply:(id<WKScriptMessageHandlerWithReply>)scriptMessageHandlerWithReply
                            contentWorld:(WKContentWorld*)contentWorld
                                    name:(NSString*)name KELP_MACOS(11.0);
@end

KELP_MACOS(10.13)
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

KELP_MACOS(10.13)
@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
@end

KELP_MACOS(10.10)
@interface WKWebViewConfiguration : NSObject
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore KELP_MACOS(10.11);
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKPreferences* preferences;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme KELP_MACOS(10.13);
@end

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow
} KELP_MACOS(10.10);

KELP_MACOS(10.10)
@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

KELP_MACOS(10.10)
@interface WKNavigation : NSObject
@end

KELP_MACOS(10.10)
@interface WKWindowFeatures : NSObject
@end

KELP_MACOS(10.10)
@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView KELP_MACOS(10.11);
@end

typedef NS_ENUM(NSInteger, WKPermissionDecision) {
  WKPermissionDecisionPrompt,
  WKPermissionDecisionGrant,
  WKPermissionDecisionDeny
} KELP_MACOS(12.0);

typedef NS_ENUM(NSInteger, WKMediaCaptureType) {
  WKMediaCaptureTypeCamera,
  WKMediaCaptureTypeMicrophone,
  WKMediaCaptureTypeCameraAndMicrophone
} KELP_MACOS(12.0);

KELP_MACOS(10.10)
@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler
    KELP_MACOS(12.0);
@end

KELP_MACOS(10.10)
@interface WKWebView : NSView
- (instancetype)initWithFrame:(NSRect)frame configuration:(WKWebViewConfiguration*)configuration;
@property(nonatomic, assign) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, assign) id<WKUIDelegate> UIDelegate;
@property(nonatomic) BOOL allowsMagnification;
@property(nonatomic) BOOL allowsBackForwardNavigationGestures;
@property(nonatomic) BOOL allowsLinkPreview KELP_MACOS(10.11);
@property(nonatomic, getter=isInspectable) BOOL inspectable KELP_MACOS(13.3);
@property(nonatomic, copy) NSColor* underPageBackgroundColor KELP_MACOS(12.0);
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^)(id result, NSError* error))completionHandler;
@end
