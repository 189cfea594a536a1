// CHECK-ONLY STAND-IN, not Apple's header: the few CoreFoundation names our .mm files use, so
// that they can be syntax-checked on Linux. Signatures as in Apple's CoreFoundation reference.
#pragma once
#include <stdbool.h>

typedef const void* CFTypeRef;                          // macOS 10.0
typedef const struct __CFString* CFStringRef;           // macOS 10.0
typedef const struct __CFDictionary* CFDictionaryRef;   // macOS 10.0
void CFRelease(CFTypeRef cf);                           // macOS 10.0

