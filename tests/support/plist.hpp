#pragma once
// A bundle's Info.plist as a build would write it: an XML property list of string values.

#include <map>
#include <string>

namespace kelp::test {

inline std::string info_plist(const std::map<std::string, std::string>& strings) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : strings)
    xml += "  <key>" + key + "</key>\n  <string>" + value + "</string>\n";
  return xml + "</dict>\n</plist>\n";
}

}  // namespace kelp::test
