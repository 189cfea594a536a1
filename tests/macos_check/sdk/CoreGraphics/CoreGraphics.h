// CHECK-ONLY STAND-IN, not Apple's header: the one Quartz call the backend makes, as Apple's
// Quartz Display Services reference gives it (macOS 10.3): NULL when the caller is not in a
// Quartz GUI session or the window server is disabled; the dictionary belongs to the caller.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif
CFDictionaryRef _Nullable CGSessionCopyCurrentDictionary(void) CF_RETURNS_RETAINED
    API_AVAILABLE(macos(10.3));
#ifdef __cplusplus
}
#endif
