// CHECK-ONLY STAND-IN, not WebKit's header: what our code uses of WKWebsiteDataStore.h, declared from
// WebKit/WebKit Source/WebKit/UIProcess/API/Cocoa/WKWebsiteDataStore.h at 13873b2f58fb7748c641b8f29ebc19e5ea73f267.
// WebKit declares -init and, as an instance method, -new unavailable; both are kept as written.
#pragma once
#import <WebKit/WKFoundation.h>

NS_ASSUME_NONNULL_BEGIN

WK_CLASS_AVAILABLE(macos(10.11))
@interface WKWebsiteDataStore : NSObject
+ (WKWebsiteDataStore*)nonPersistentDataStore;
- (instancetype)new NS_UNAVAILABLE;
- (instancetype)init NS_UNAVAILABLE;
@end

NS_ASSUME_NONNULL_END
