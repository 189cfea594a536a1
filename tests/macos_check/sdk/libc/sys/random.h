// CHECK-ONLY STAND-IN over glibc's <sys/random.h>: Apple's has getentropy (macOS 10.12) but not
// Linux's getrandom.
#include_next <sys/random.h>
#ifndef KELP_CHECK_SYS_RANDOM_H
#define KELP_CHECK_SYS_RANDOM_H
#pragma GCC poison getrandom
#endif
