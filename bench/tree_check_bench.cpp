// What the check of a placed copy costs: walks a bundle as the placement does (an lstat walk
// into a record) and compares it with the record of what was unpacked, N times, and prints the
// median in milliseconds with the number of entries. Usage: tree_check_bench BUNDLE [N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "install/bundle_tree.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tree_check_bench BUNDLE [N]\n");
    return 64;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  auto expected = kelp::install::record_tree(argv[1]);
  if (!expected) {
    std::fprintf(stderr, "%s\n", expected.error().full_message().c_str());
    return 1;
  }
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto placed = kelp::install::record_tree(argv[1]);
    if (!placed || kelp::install::first_difference(*expected, *placed)) return 1;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%zu entries: median %.1f ms, min %.1f ms over %d runs\n", expected->size(),
              ms[ms.size() / 2], ms.front(), runs);
}
