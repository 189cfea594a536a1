// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKUserScript.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKUserScript.h at 5a2257911d60c1be8fffdb5878b7b90794c765e9.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd
} WK_API_AVAILABLE(macos(10.10));

WK_CLASS_AVAILABLE(macos(10.10))
@interface WKUserScript : NSObject
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
@end

NS_ASSUME_NONNULL_END
