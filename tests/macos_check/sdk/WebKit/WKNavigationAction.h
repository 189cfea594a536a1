// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKNavigationAction.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKNavigationAction.h at 0e4469f466b3ac7116a21ce12ce319bdf905297e.
// targetFrame is nil for a request for a new window.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

@class WKFrameInfo;

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKNavigationAction : NSObject
@property(nullable, nonatomic, readonly, copy) WKFrameInfo* targetFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
@end

NS_ASSUME_NONNULL_END
