/*
 * Tells which processors a Mach-O file is built for from its first bytes alone.
 * read_mach_o_cpu_types reads up to HEAD_BYTES of a regular file and hands what it got to
 * mach_o_cpu_types, which checks the length before it indexes. An empty optional stands both for a
 * file that cannot be read and for one that is no Mach-O, so a caller cannot tell them apart.
 */
#include "install/mach_o.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "core/c_handle.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

constexpr std::uint32_t MH_MAGIC = 0xfeedface;
constexpr std::uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr std::uint32_t FAT_MAGIC = 0xcafebabe;
constexpr std::uint32_t FAT_MAGIC_64 = 0xcafebabf;
// Each universal entry: cputype, cpusubtype, offset, size, align (fat_arch), or the same with
// 64-bit offset and size and a reserved word (fat_arch_64).
constexpr std::size_t FAT_ARCH_BYTES = 20;
constexpr std::size_t FAT_ARCH_64_BYTES = 32;
// Enough for a universal header of MAX_SLICES 64-bit entries.
constexpr std::size_t HEAD_BYTES = 8 + MAX_SLICES * FAT_ARCH_64_BYTES;

std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at) {
  // Widened before the shift: a byte promotes to int, which 0xca << 24 does not fit. The caller
  // must have made sure that at + 3 is in range.
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

std::uint32_t little_endian(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at + 3]) << 24 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at]);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> mach_o_cpu_types(std::span<const std::uint8_t> head) {
  if (head.size() < 8) return std::nullopt;
  // A thin file's header is in the byte order of its processor; a universal header is always
  // big-endian.
  const std::uint32_t le = little_endian(head, 0);
  // The bytes cf fa ed fe read as 0xfeedfacf here, so the CPU type at offset 4 is little-endian
  // too.
  if (le == MH_MAGIC || le == MH_MAGIC_64) return std::vector{little_endian(head, 4)};
  const std::uint32_t be = big_endian(head, 0);
  if (be == MH_MAGIC || be == MH_MAGIC_64) return std::vector{big_endian(head, 4)};
  if (be != FAT_MAGIC && be != FAT_MAGIC_64) return std::nullopt;
  const std::uint32_t count = big_endian(head, 4);
  const std::size_t entry = be == FAT_MAGIC ? FAT_ARCH_BYTES : FAT_ARCH_64_BYTES;
  // Two 20-byte entries need 8 + 2 * 20 = 48 bytes, with their CPU types at offsets 8 and 28. A
  // head cut short is refused, not listed in part.
  if (count == 0 || count > MAX_SLICES || head.size() < 8 + count * entry) return std::nullopt;
  std::vector<std::uint32_t> types;
  for (std::size_t i = 0; i < count; ++i) types.push_back(big_endian(head, 8 + i * entry));
  return types;
}

std::optional<std::vector<std::uint32_t>> read_mach_o_cpu_types(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat check then
  // turns it away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::array<std::uint8_t, HEAD_BYTES> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A file shorter than the buffer is no error: only the bytes read are parsed.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return mach_o_cpu_types(std::span(head.data(), got));
}

std::string cpu_type_name(std::uint32_t cpu_type) {
  switch (cpu_type) {
    case MACH_CPU_X86_64:
      return "x86_64";
    case MACH_CPU_ARM64:
      return "arm64";
    case 7:
      return "i386";
    case 12:
      return "arm";
    case 0x0200000c:
      return "arm64_32";
    case 18:
      return "ppc";
    case 0x01000012:
      return "ppc64";
  }
  char text[32];
  std::snprintf(text, sizeof text, "CPU type 0x%08x", static_cast<unsigned>(cpu_type));
  return text;
}

}  // namespace kelp::install
