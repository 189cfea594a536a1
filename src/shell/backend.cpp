#include "shell/backend.hpp"

#include <unistd.h>

#include <cstdio>

namespace kelp::shell {

void end_process() {
  // Tasks may still be running (an install, a download); they end with the process where they
  // are, so nothing is joined or destroyed.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace kelp::shell
