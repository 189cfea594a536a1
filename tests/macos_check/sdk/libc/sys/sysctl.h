// CHECK-ONLY STAND-IN for Apple's <sys/sysctl.h> (glibc has none): sysctl, sysctlbyname and the
// names our platform file asks for, with Apple's values (CTL_KERN 1, KERN_ARGMAX 8,
// KERN_PROCARGS2 49).
#ifndef KELP_CHECK_SYS_SYSCTL_H
#define KELP_CHECK_SYS_SYSCTL_H
#include <stddef.h>

#define CTL_KERN 1
#define KERN_ARGMAX 8
#define KERN_PROCARGS2 49

#ifdef __cplusplus
extern "C" {
#endif
int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp,
           size_t newlen);
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
#ifdef __cplusplus
}
#endif
#endif
