// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKURLSchemeTask.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKURLSchemeTask.h at 4f70bc5d40b8fce4a89bbf68d25eed9e92c2e9eb.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_API_AVAILABLE(macos(10.13))
@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
@end

NS_ASSUME_NONNULL_END
