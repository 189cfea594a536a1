// CHECK-ONLY STAND-IN, not Apple's header: the availability macros of <os/availability.h> as the
// macOS SDK spells them, turned into clang's availability attribute for the macOS platform only.
// With the check's macOS 11 target, clang then rejects any use of a newer API outside
// `@available` (-Wunguarded-availability), exactly as a build against the SDK does.
#pragma once

#define KELP_AVAILABLE_macos(v) __attribute__((availability(macos, introduced = v)))
#define KELP_AVAILABLE_macosx(v) KELP_AVAILABLE_macos(v)
#define KELP_AVAILABLE_ios(v)
#define KELP_AVAILABLE_tvos(v)
#define KELP_AVAILABLE_watchos(v)
#define KELP_AVAILABLE_visionos(v)
#define KELP_AVAILABLE_macCatalyst(v)
#define KELP_AVAILABLE_ONE(platform) KELP_AVAILABLE_##platform
#define KELP_AVAILABLE_PICK(_1, _2, _3, _4, name, ...) name
#define KELP_AVAILABLE_1(a) KELP_AVAILABLE_ONE(a)
#define KELP_AVAILABLE_2(a, b) KELP_AVAILABLE_ONE(a) KELP_AVAILABLE_ONE(b)
#define KELP_AVAILABLE_3(a, b, c) KELP_AVAILABLE_2(a, b) KELP_AVAILABLE_ONE(c)
#define KELP_AVAILABLE_4(a, b, c, d) KELP_AVAILABLE_3(a, b, c) KELP_AVAILABLE_ONE(d)
#define API_AVAILABLE(...)                                                                   \
  KELP_AVAILABLE_PICK(__VA_ARGS__, KELP_AVAILABLE_4, KELP_AVAILABLE_3, KELP_AVAILABLE_2, \
                      KELP_AVAILABLE_1, )(__VA_ARGS__)

#define KELP_UNAVAILABLE_macos __attribute__((availability(macos, unavailable)))
#define KELP_UNAVAILABLE_ios
#define API_UNAVAILABLE(platform) KELP_UNAVAILABLE_##platform

#define KELP_DEPRECATED_macos(introduced_in, deprecated_in) \
  __attribute__((availability(macos, introduced = introduced_in, deprecated = deprecated_in)))
#define KELP_DEPRECATED_ios(a, b)
#define API_DEPRECATED(message, platform) KELP_DEPRECATED_##platform
