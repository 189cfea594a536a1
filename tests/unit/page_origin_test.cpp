#include "shell/page_origin.hpp"

#include <gtest/gtest.h>

namespace kelp::shell {
namespace {

TEST(BridgeOrigin, OnlyTheTopFrameOfTheAppOriginMayUseTheBridge) {
  const AppConfig config = app_config();
  struct Case {
    const char* what;
    FrameOrigin frame;
    bool allowed;
  };
  const Case cases[] = {
      {"app origin, top frame", {"kelp", "localhost", 0, true}, true},
      {"app origin, subframe", {"kelp", "localhost", 0, false}, false},
      {"another scheme", {"https", "localhost", 0, true}, false},
      {"another host", {"kelp", "localhost.example", 0, true}, false},
      {"a host that only starts like ours", {"kelp", "localhostx", 0, true}, false},
      {"a port", {"kelp", "localhost", 8080, true}, false},
      {"upper-case scheme", {"KELP", "localhost", 0, true}, false},
      {"no origin (about:blank, opaque)", {"", "", 0, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(may_use_bridge(config, c.frame), c.allowed);
  }
}

}  // namespace
}  // namespace kelp::shell
