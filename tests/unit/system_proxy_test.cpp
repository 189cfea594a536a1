#include "http/system_proxy.hpp"

#include <gtest/gtest.h>

namespace kelp::http {
namespace {

SystemProxySettings office() {
  SystemProxySettings s;
  s.http = ProxyServer{"proxy.example.net", 3128};
  s.https = ProxyServer{"secure-proxy.example.net", 8443};
  s.exceptions = {"*.local", "169.254/16", " Intranet.Example.COM ", ".corp.example",
                  "10.1.0.0/16"};
  s.exclude_simple_hostnames = true;
  return s;
}

TEST(SystemProxy, PicksTheProxyOfTheSchemeUnlessTheHostIsExcepted) {
  struct Case {
    const char* scheme;
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"http", "releases.example.org", "http://proxy.example.net:3128"},
      {"https", "releases.example.org", "http://secure-proxy.example.net:8443"},
      {"https", "printer.local", ""},      // "*.local"
      {"https", "a.b.printer.LOCAL", ""},  // patterns ignore case
      {"https", "printer.localhost", "http://secure-proxy.example.net:8443"},
      {"https", "169.254.10.20", ""},  // short network form
      {"https", "169.255.10.20", "http://secure-proxy.example.net:8443"},
      {"https", "10.1.200.3", ""},  // full network form
      {"https", "10.2.0.1", "http://secure-proxy.example.net:8443"},
      {"https", "intranet.example.com", ""},  // exact entry, trimmed and lower-cased
      {"https", "www.intranet.example.com", "http://secure-proxy.example.net:8443"},
      {"https", "build.corp.example", ""},  // leading dot: the domain's hosts
      {"https", "buildserver", ""},         // simple host name
      {"https", "[::1]", "http://secure-proxy.example.net:8443"},  // not a simple host name
  };
  const SystemProxySettings settings = office();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "://" + c.host);
    EXPECT_EQ(system_proxy_for(settings, c.scheme, c.host), c.expected);
  }
}

TEST(SystemProxy, GoesDirectWhenTheSchemeHasNoProxy) {
  SystemProxySettings s;
  s.http = ProxyServer{"proxy.example.net", 3128};
  EXPECT_EQ(system_proxy_for(s, "https", "releases.example.org"), "");
  EXPECT_EQ(system_proxy_for(s, "http", "releases.example.org"), "http://proxy.example.net:3128");
  EXPECT_EQ(system_proxy_for(SystemProxySettings{}, "http", "releases.example.org"), "");
}

TEST(SystemProxy, SpellsThePortAndIpv6ProxiesForLibcurl) {
  SystemProxySettings s;
  s.https = ProxyServer{"proxy.example.net", 0};  // libcurl alone would try 1080
  EXPECT_EQ(system_proxy_for(s, "https", "example.org"), "http://proxy.example.net:80");
  s.https = ProxyServer{"fd00::8", 8080};
  EXPECT_EQ(system_proxy_for(s, "https", "example.org"), "http://[fd00::8]:8080");
}

TEST(SystemProxy, IgnoresMalformedNetworkExceptions) {
  SystemProxySettings s;
  s.https = ProxyServer{"proxy.example.net", 3128};
  s.exceptions = {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "not-an-address/8", ""};
  EXPECT_EQ(system_proxy_for(s, "https", "10.0.0.1"), "http://proxy.example.net:3128");
}

#if !defined(__APPLE__)
TEST(SystemProxy, OnlyMacosHasSystemSettings) { EXPECT_FALSE(read_system_proxy_settings()); }
#endif

}  // namespace
}  // namespace kelp::http
