// The system proxy settings through CFNetwork (macOS only; compiled with the Cocoa backend's
// Objective-C++ settings). Values of an unexpected type count as not set.

#include "http/system_proxy.hpp"

#import <CFNetwork/CFNetwork.h>
#import <Foundation/Foundation.h>

namespace kelp::http {
namespace {

id setting(NSDictionary* settings, CFStringRef key, Class type) {
  id value = [settings objectForKey:(__bridge NSString*)key];
  return [value isKindOfClass:type] ? value : nil;
}

std::optional<ProxyServer> server(NSDictionary* settings, CFStringRef enable, CFStringRef host,
                                  CFStringRef port) {
  NSNumber* on = setting(settings, enable, [NSNumber class]);
  NSString* name = setting(settings, host, [NSString class]);
  if (!on || ![on boolValue] || !name || [name length] == 0) return std::nullopt;
  const char* utf8 = [name UTF8String];
  if (!utf8) return std::nullopt;
  NSNumber* number = setting(settings, port, [NSNumber class]);
  return ProxyServer{utf8, number ? [number intValue] : 0};
}

}  // namespace

std::optional<SystemProxySettings> read_system_proxy_settings() {
  @autoreleasepool {
    NSDictionary* settings = CFBridgingRelease(CFNetworkCopySystemProxySettings());
    if (![settings isKindOfClass:[NSDictionary class]]) return std::nullopt;
    SystemProxySettings result;
    result.http = server(settings, kCFNetworkProxiesHTTPEnable, kCFNetworkProxiesHTTPProxy,
                         kCFNetworkProxiesHTTPPort);
    result.https = server(settings, kCFNetworkProxiesHTTPSEnable, kCFNetworkProxiesHTTPSProxy,
                          kCFNetworkProxiesHTTPSPort);
    NSNumber* simple = setting(settings, kCFNetworkProxiesExcludeSimpleHostnames, [NSNumber class]);
    result.exclude_simple_hostnames = simple && [simple boolValue];
    NSArray* exceptions = setting(settings, kCFNetworkProxiesExceptionsList, [NSArray class]);
    for (id entry in exceptions) {
      if (![entry isKindOfClass:[NSString class]]) continue;
      if (const char* utf8 = [entry UTF8String]) result.exceptions.emplace_back(utf8);
    }
    return result;
  }
}

}  // namespace kelp::http
