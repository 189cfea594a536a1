#pragma once
// Which processors a Mach-O executable has code for, read from its header alone (a thin file's
// one slice, or each slice a universal file lists), and which of them this Mac can run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelp::install {

// The values of <mach/machine.h>'s CPU_TYPE_X86_64 and CPU_TYPE_ARM64 (macros there, so named
// apart here), the two the installer tells apart.
inline constexpr std::uint32_t MACH_CPU_X86_64 = 0x01000007;
inline constexpr std::uint32_t MACH_CPU_ARM64 = 0x0100000c;

// A universal header lists at most this many slices; more is not a Mach-O file (a Java class
// file starts with the same magic, followed by a version of 45 or more).
inline constexpr std::uint32_t MAX_SLICES = 16;

// The CPU type of each slice, in the order the header lists them; none when `head` (the file's
// first bytes) does not start a Mach-O file or ends before its header does.
std::optional<std::vector<std::uint32_t>> mach_o_cpu_types(std::span<const std::uint8_t> head);

// mach_o_cpu_types of the first bytes of the regular file `path`; none when it cannot be read.
std::optional<std::vector<std::uint32_t>> read_mach_o_cpu_types(const std::filesystem::path& path);

// "x86_64", "arm64", "i386", "arm", "arm64_32", "ppc", "ppc64", else "CPU type 0x...".
std::string cpu_type_name(std::uint32_t cpu_type);

// What this Mac can run, and how to say so in a message.
struct RunnableCpuTypes {
  std::vector<std::uint32_t> cpu_types;
  std::string machine;  // "an Intel Mac", "an Apple silicon Mac without Rosetta", ...
};

// Asked of the system on macOS (runnable_macos.mm); none elsewhere, where nothing is checked.
std::optional<RunnableCpuTypes> runnable_cpu_types();

}  // namespace kelp::install
