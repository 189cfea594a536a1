// kelp-icns OUTPUT: writes the bundle's AppIcon.icns, drawn from the program's own icon.
#include <cstdio>
#include <fstream>
#include <vector>

#include "icns.hpp"

// Exits with 2 for wrong usage and 1 for a failure. The icon is complete before the output is
// opened, so a failed encoding leaves an existing file as it was.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelp-icns OUTPUT.icns\n");
    return 2;
  }
  const std::vector<std::uint8_t> icns = kelp::icns::app_icon_icns();
  if (icns.empty()) {
    std::fprintf(stderr, "kelp-icns: an image of the icon could not be compressed\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(icns.data()), static_cast<std::streamsize>(icns.size()));
  // Closing flushes the buffer, so the check below also sees late write errors.
  out.close();
  if (!out) {
    std::fprintf(stderr, "kelp-icns: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
