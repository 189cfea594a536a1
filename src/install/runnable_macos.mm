#include <CoreFoundation/CoreFoundation.h>
#include <mach/machine.h>
#include <sys/sysctl.h>

#include "install/mach_o.hpp"

namespace kelp::install {

namespace {

// True when the integer sysctl `name` exists and is not 0.
bool sysctl_flag(const char* name) {
  int value = 0;
  size_t size = sizeof value;
  return ::sysctlbyname(name, &value, &size, nullptr, 0) == 0 && value != 0;
}

}  // namespace

std::optional<RunnableCpuTypes> runnable_cpu_types() {
  // A translated process runs on Apple silicon, with Rosetta there by definition; an Intel Mac
  // has no hw.optional.arm64 at all.
  const bool translated = sysctl_flag("sysctl.proc_translated");
  if (!translated && !sysctl_flag("hw.optional.arm64"))
    return RunnableCpuTypes{{MACH_CPU_X86_64}, "an Intel Mac"};
  // Asked of a native arm64 process, CoreFoundation answers whether Rosetta is installed.
  if (translated || CFBundleIsArchitectureLoadable(CPU_TYPE_X86_64))
    return RunnableCpuTypes{{MACH_CPU_ARM64, MACH_CPU_X86_64}, "an Apple silicon Mac with Rosetta"};
  return RunnableCpuTypes{{MACH_CPU_ARM64}, "an Apple silicon Mac without Rosetta"};
}

}  // namespace kelp::install
