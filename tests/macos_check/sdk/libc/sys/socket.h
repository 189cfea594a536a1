// CHECK-ONLY STAND-IN over glibc's <sys/socket.h>: takes away Linux's accept4 and the socket
// type flags, which Apple's has not (there the descriptor flags are set with fcntl).
#include_next <sys/socket.h>
#ifndef KELP_CHECK_SYS_SOCKET_H
#define KELP_CHECK_SYS_SOCKET_H
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#pragma GCC poison accept4 SOCK_CLOEXEC SOCK_NONBLOCK
#endif
