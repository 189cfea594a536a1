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
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
#else
typedef struct dispatch_object_s* dispatch_object_t;
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_s* dispatch_queue_main_t;
typedef struct dispatch_source_s* dispatch_source_t;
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

// Dispatch Sources: a signal source, its handler function and context (dispatch/source.h,
// dispatch/object.h).
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern const struct dispatch_source_type_s _dispatch_source_type_signal API_AVAILABLE(macos(10.6));
#define DISPATCH_SOURCE_TYPE_SIGNAL (&_dispatch_source_type_signal)
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t _Nullable queue)
    API_AVAILABLE(macos(10.6));
void dispatch_source_set_event_handler_f(dispatch_source_t source,
                                         dispatch_function_t _Nullable handler)
    API_AVAILABLE(macos(10.6));
void dispatch_set_context(dispatch_object_t object, void* _Nullable context)
    API_AVAILABLE(macos(10.6));
void dispatch_resume(dispatch_object_t object) API_AVAILABLE(macos(10.6));

#pragma clang assume_nonnull end
#ifdef __cplusplus
}
#endif
