// CHECK-ONLY STAND-IN over glibc's <stdio.h>: adds what Apple's <stdio.h> declares beyond it and
// our platform file calls (renamex_np, macOS 10.12, with its flags from <sys/stdio.h>), and takes
// away glibc's Linux-only renameat2 and its flags, which Apple's has not.
#include_next <stdio.h>
#ifndef KELP_CHECK_STDIO_H
#define KELP_CHECK_STDIO_H
#include <os/availability.h>
#undef RENAME_NOREPLACE
#undef RENAME_EXCHANGE
#undef RENAME_WHITEOUT
#pragma GCC poison renameat2
#define RENAME_SECLUDE 0x00000001
#define RENAME_SWAP 0x00000002
#define RENAME_EXCL 0x00000004
#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags) API_AVAILABLE(macos(10.12));
#ifdef __cplusplus
}
#endif
#endif
