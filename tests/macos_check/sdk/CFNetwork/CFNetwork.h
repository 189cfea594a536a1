// CHECK-ONLY STAND-IN, not Apple's header: the CFNetwork proxy settings call and the keys
// src/http/system_proxy_macos.mm reads, as Apple's CFNetwork reference gives them
// (CFNetworkCopySystemProxySettings, "Global Proxy Settings Constants"): macOS 10.6, the result
// may be NULL and belongs to the caller. The HTTPS keys exist on macOS only.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif
CF_ASSUME_NONNULL_BEGIN

CFDictionaryRef _Nullable CFNetworkCopySystemProxySettings(void) CF_RETURNS_RETAINED
    API_AVAILABLE(macos(10.6));

extern const CFStringRef kCFNetworkProxiesHTTPEnable API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesHTTPProxy API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesHTTPPort API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesHTTPSEnable API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesHTTPSProxy API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesHTTPSPort API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesExceptionsList API_AVAILABLE(macos(10.6));
extern const CFStringRef kCFNetworkProxiesExcludeSimpleHostnames API_AVAILABLE(macos(10.6));

CF_ASSUME_NONNULL_END
#ifdef __cplusplus
}
#endif
