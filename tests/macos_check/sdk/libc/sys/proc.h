// CHECK-ONLY STAND-IN for Apple's <sys/proc.h> (glibc has none): the process state our platform
// file compares with, Apple's value (SZOMB 5, "awaiting collection by parent").
#ifndef KELP_CHECK_SYS_PROC_H
#define KELP_CHECK_SYS_PROC_H
#define SZOMB 5
#endif
