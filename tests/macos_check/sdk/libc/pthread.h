// CHECK-ONLY STAND-IN over glibc's <pthread.h>: Apple's pthread_setname_np names the calling
// thread and takes only the name (<pthread.h>, macOS 10.6); glibc's two-argument form is hidden.
#define pthread_setname_np kelp_glibc_pthread_setname_np
#include_next <pthread.h>
#undef pthread_setname_np
#ifndef KELP_CHECK_PTHREAD_H
#define KELP_CHECK_PTHREAD_H
#include <os/availability.h>
#ifdef __cplusplus
extern "C" {
#endif
int pthread_setname_np(const char* name) API_AVAILABLE(macos(10.6));
#ifdef __cplusplus
}
#endif
#endif
