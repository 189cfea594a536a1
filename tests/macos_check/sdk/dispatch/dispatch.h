// CHECK-ONLY STAND-IN, not Apple's header: exactly the libdispatch calls the backend makes,
// with the signatures of Apple's Dispatch reference (all macOS 10.6). Debian has no libdispatch
// headers for the GNUstep check, and the real ones would not describe Apple's anyway.
#pragma once
#include <stdint.h>

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef void (*dispatch_function_t)(void* _Nullable);
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW (0ull)

dispatch_queue_t _Nonnull dispatch_get_main_queue(void);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_async_f(dispatch_queue_t _Nonnull queue, void* _Nullable context,
                      dispatch_function_t _Nonnull work);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t _Nonnull queue,
                      void* _Nullable context, dispatch_function_t _Nonnull work);
