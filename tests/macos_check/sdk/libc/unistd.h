// CHECK-ONLY STAND-IN over glibc's <unistd.h>: adds Apple's confstr name for the per-user
// temporary folder (<unistd.h>, macOS 10.5), and its pathconf names for case (<sys/unistd.h>);
// confstr and pathconf themselves have the same form on both systems.
// glibc's Linux-only pipe2 and dup3, which Apple's has not, are taken away.
#include_next <unistd.h>
#ifndef KELP_CHECK_UNISTD_H
#define KELP_CHECK_UNISTD_H
#pragma GCC poison pipe2 dup3
#define _CS_DARWIN_USER_DIR 65536
#define _CS_DARWIN_USER_TEMP_DIR 65537
#define _CS_DARWIN_USER_CACHE_DIR 65538
#define _PC_CASE_SENSITIVE 11
#define _PC_CASE_PRESERVING 12
#endif
