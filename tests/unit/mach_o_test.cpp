#include "install/mach_o.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "files.hpp"

namespace kelp::install {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

void put_be(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::uint8_t(v >> shift));
}
void put_le(Bytes& b, std::uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) b.push_back(std::uint8_t(v >> shift));
}

// A thin 64-bit header for a little-endian processor, as the linker writes it.
Bytes thin(std::uint32_t cpu) {
  Bytes b;
  put_le(b, 0xfeedfacf);
  put_le(b, cpu);
  put_le(b, 3);  // cpusubtype
  put_le(b, 2);  // MH_EXECUTE
  b.resize(32);
  return b;
}

// A universal header as lipo writes it (big-endian), 32- or 64-bit entries, then a little padding.
Bytes universal(const std::vector<std::uint32_t>& cpus, bool wide = false) {
  Bytes b;
  put_be(b, wide ? 0xcafebabf : 0xcafebabe);
  put_be(b, std::uint32_t(cpus.size()));
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    put_be(b, cpus[i]);
    put_be(b, 0);  // cpusubtype
    if (wide) put_be(b, 0);
    put_be(b, std::uint32_t(0x4000 * (i + 1)));  // offset
    if (wide) put_be(b, 0);
    put_be(b, 0x1000);  // size
    put_be(b, 14);      // align
    if (wide) put_be(b, 0);
  }
  b.resize(b.size() + 16);
  return b;
}

TEST(MachO, ReadsTheSlicesFromTheHeader) {
  constexpr std::uint32_t X86_64 = MACH_CPU_X86_64, ARM64 = MACH_CPU_ARM64;
  Bytes ppc;  // a thin 32-bit big-endian header
  put_be(ppc, 0xfeedface);
  put_be(ppc, 18);
  ppc.resize(28);
  Bytes java;  // a class file: the universal magic, then a version of 52
  put_be(java, 0xcafebabe);
  put_be(java, 52);
  java.resize(64);
  Bytes cut = universal({X86_64, ARM64});
  cut.resize(8 + 20 + 10);
  const std::string script = "#!/bin/sh\nexec true\n";
  struct Case {
    const char* name;
    Bytes head;
    std::optional<std::vector<std::uint32_t>> types;
  } cases[] = {
      {"thin x86_64", thin(X86_64), std::vector{X86_64}},
      {"thin arm64", thin(ARM64), std::vector{ARM64}},
      {"universal x86_64 and arm64", universal({X86_64, ARM64}), std::vector{X86_64, ARM64}},
      {"universal with 64-bit entries", universal({ARM64, X86_64}, true),
       std::vector{ARM64, X86_64}},
      {"universal with one slice", universal({ARM64}), std::vector{ARM64}},
      {"thin big-endian ppc", ppc, std::vector<std::uint32_t>{18}},
      {"a Java class file", java, std::nullopt},
      {"a universal header cut short", cut, std::nullopt},
      {"a universal header with no slice", universal({}), std::nullopt},
      {"too many slices to be a universal header",
       universal(std::vector<std::uint32_t>(17, X86_64)), std::nullopt},
      {"a script", Bytes(script.begin(), script.end()), std::nullopt},
      {"four bytes of magic alone", Bytes{0xcf, 0xfa, 0xed, 0xfe}, std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mach_o_cpu_types(c.head), c.types);
    // The same bytes as a file: read whole, a file shorter than the read included.
    const fs::path file = dir.path() / std::to_string(n++);
    test::write_file(file, std::string(c.head.begin(), c.head.end()));
    EXPECT_EQ(read_mach_o_cpu_types(file), c.types);
  }
  EXPECT_EQ(read_mach_o_cpu_types(dir.path()), std::nullopt) << "a folder";
  EXPECT_EQ(read_mach_o_cpu_types(dir.path() / "missing"), std::nullopt);
}

TEST(MachO, NamesCpuTypes) {
  EXPECT_EQ(cpu_type_name(MACH_CPU_X86_64), "x86_64");
  EXPECT_EQ(cpu_type_name(MACH_CPU_ARM64), "arm64");
  EXPECT_EQ(cpu_type_name(18), "ppc");
  EXPECT_EQ(cpu_type_name(0x0100002a), "CPU type 0x0100002a");
}

// Files a real linker and lipo wrote (tests/macos_check/universal_guard.py names their folder):
// the reader sees what llvm-lipo put there. Without the folder there is nothing to read.
TEST(MachO, ReadsFilesTheLinkerWrote) {
  const char* folder = std::getenv("KELP_LINKED_MACH_O");
  if (folder == nullptr) GTEST_SKIP() << "KELP_LINKED_MACH_O names no folder";
  const fs::path dir = folder;
  EXPECT_EQ(read_mach_o_cpu_types(dir / "kelp-tool-guard-x86_64"), std::vector{MACH_CPU_X86_64});
  EXPECT_EQ(read_mach_o_cpu_types(dir / "kelp-tool-guard-arm64"), std::vector{MACH_CPU_ARM64});
  EXPECT_EQ(read_mach_o_cpu_types(dir / "kelp-tool-guard"),
            (std::vector{MACH_CPU_X86_64, MACH_CPU_ARM64}));
}

// On a Mac, this test program is Mach-O and the Mac can run one of its slices (the one running
// now); elsewhere nothing is Mach-O and the system is not asked.
TEST(MachO, ThisMacRunsThisProgram) {
  const auto self = read_mach_o_cpu_types(process_identity(::getpid()).executable);
  const auto runnable = runnable_cpu_types();
  if (!self) {
    EXPECT_FALSE(runnable);
    return;
  }
  ASSERT_TRUE(runnable);
  bool runs = false;
  for (auto t : *self)
    runs = runs || std::find(runnable->cpu_types.begin(), runnable->cpu_types.end(), t) !=
                       runnable->cpu_types.end();
  EXPECT_TRUE(runs) << runnable->machine;
}

}  // namespace
}  // namespace kelp::install
