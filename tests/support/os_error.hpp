#pragma once
// The text an OS error renders as ("<strerror> (os error N)"), computed from the error's name
// so that expectations hold on any system: os_error(ENOTDIR).

#include <cstring>
#include <string>

namespace kelp::test {

inline std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kelp::test
