// CHECK-ONLY STAND-IN, not Apple's header: the CFNetwork proxy settings call and the keys
// src/http/system_proxy_macos.mm reads, from Apple's CFNetwork reference (macOS 10.6; the
// HTTPS keys are macOS-only).
#pragma once
#include <CoreFoundation/CoreFoundation.h>

CFDictionaryRef CFNetworkCopySystemProxySettings(void);  // macOS 10.6; caller releases
extern const CFStringRef kCFNetworkProxiesHTTPEnable;
extern const CFStringRef kCFNetworkProxiesHTTPProxy;
extern const CFStringRef kCFNetworkProxiesHTTPPort;
extern const CFStringRef kCFNetworkProxiesHTTPSEnable;
extern const CFStringRef kCFNetworkProxiesHTTPSProxy;
extern const CFStringRef kCFNetworkProxiesHTTPSPort;
extern const CFStringRef kCFNetworkProxiesExceptionsList;
extern const CFStringRef kCFNetworkProxiesExcludeSimpleHostnames;
