// CHECK-ONLY STAND-IN over glibc's <spawn.h>: adds Apple's posix_spawn extensions our platform
// file uses (<spawn.h>, <sys/spawn.h>, macOS 10.7). posix_spawnattr_setflags takes a short on
// both systems.
#include_next <spawn.h>
#ifndef KELP_CHECK_SPAWN_H
#define KELP_CHECK_SPAWN_H
#include <os/availability.h>
#define POSIX_SPAWN_SETEXEC 0x0040
#define POSIX_SPAWN_START_SUSPENDED 0x0080
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#ifdef __cplusplus
extern "C" {
#endif
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions, int filedes)
    API_AVAILABLE(macos(10.7));
#ifdef __cplusplus
}
#endif
#endif
