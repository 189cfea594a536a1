// CHECK-ONLY STAND-IN, not Apple's header: the one Quartz call the backend makes.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

// NULL when the caller is not in a Quartz GUI session or the window server is disabled.
CFDictionaryRef CGSessionCopyCurrentDictionary(void);  // macOS 10.3
