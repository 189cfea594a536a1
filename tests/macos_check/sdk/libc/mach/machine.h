// CHECK-ONLY STAND-IN for Apple's <mach/machine.h> (glibc has none): the CPU type and the two
// values our macOS files name, with Apple's values (CPU_ARCH_ABI64 0x01000000, x86 7, ARM 12).
#ifndef KELP_CHECK_MACH_MACHINE_H
#define KELP_CHECK_MACH_MACHINE_H
typedef int cpu_type_t;
#define CPU_ARCH_ABI64 0x01000000
#define CPU_TYPE_X86 ((cpu_type_t)7)
#define CPU_TYPE_X86_64 (CPU_TYPE_X86 | CPU_ARCH_ABI64)
#define CPU_TYPE_ARM ((cpu_type_t)12)
#define CPU_TYPE_ARM64 (CPU_TYPE_ARM | CPU_ARCH_ABI64)
#endif
