// CHECK-ONLY STAND-IN, not Apple's header: exactly the libdispatch calls our code makes, with
// the signatures of Apple's Dispatch reference (all macOS 10.6). In Objective-C, Apple's
// dispatch objects are Objective-C objects (OS_OBJECT_USE_OBJC): ARC owns them, so a
// dispatch_release or a plain cast to void* is rejected as it would be on a Mac.
#pragma once
#include <stdint.h>

#include <os/availability.h>

#ifdef __cplusplus
extern "C" {
#endif
#pragma clang assume_nonnull begin

#ifdef __OBJC__
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_serial <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_main <OS_dispatch_queue_serial>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;
#else
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_s* dispatch_queue_main_t;
#endif

typedef void (*dispatch_function_t)(void* _Nullable);
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)

dispatch_queue_main_t dispatch_get_main_queue(void) API_AVAILABLE(macos(10.6));
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) API_AVAILABLE(macos(10.6));
void dispatch_async_f(dispatch_queue_t queue, void* _Nullable context, dispatch_function_t work)
    API_AVAILABLE(macos(10.6));
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* _Nullable context,
                      dispatch_function_t work) API_AVAILABLE(macos(10.6));

#pragma clang assume_nonnull end
#ifdef __cplusplus
}
#endif
