// CHECK-ONLY STAND-IN, not Apple's header: the few CoreFoundation names our .mm files use,
// declared as Apple's CoreFoundation reference gives them (macOS 10.0 unless marked): CFRelease takes a
// nonnull reference, and Create/Copy results belong to the caller (CF_RETURNS_RETAINED), which
// ARC needs to know for the bridging casts.
#pragma once
#include <stdbool.h>

#include <mach/machine.h>
#include <os/availability.h>

#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_CONSUMED __attribute__((cf_consumed))
#define CF_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define CF_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

#ifdef __cplusplus
extern "C" {
#endif
CF_ASSUME_NONNULL_BEGIN

typedef unsigned char Boolean;
typedef const void* CFTypeRef;
typedef const struct __attribute__((objc_bridge(NSString))) __CFString* CFStringRef;
typedef const struct __attribute__((objc_bridge(NSDictionary))) __CFDictionary* CFDictionaryRef;

void CFRelease(CFTypeRef cf);
Boolean CFBundleIsArchitectureLoadable(cpu_type_t arch) API_AVAILABLE(macos(11.0));

CF_ASSUME_NONNULL_END
#ifdef __cplusplus
}
#endif
