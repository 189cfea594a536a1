// CHECK-ONLY STAND-IN over glibc's <sys/mman.h>: takes away the Linux-only madvise advice and
// memfd_create, which Apple's has not.
#include_next <sys/mman.h>
#ifndef KELP_CHECK_SYS_MMAN_H
#define KELP_CHECK_SYS_MMAN_H
#undef MADV_HUGEPAGE
#undef MADV_NOHUGEPAGE
#undef MADV_DONTDUMP
#pragma GCC poison memfd_create mremap
#endif
