#pragma once
// Recording stand-ins for external tools: small shell scripts that append their arguments,
// one bracketed per argument, as one line to a log, then run the given shell body.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelp::test {

inline std::filesystem::path make_fake_tool(const std::filesystem::path& path,
                                            const std::filesystem::path& log,
                                            const std::string& body = "exit 0") {
  std::ofstream(path) << "#!/bin/sh\n"
                      << "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" << log.string()
                      << "'\n"
                      << "echo >> '" << log.string() << "'\n"
                      << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// The logged calls, one string per call.
inline std::vector<std::string> logged_calls(const std::filesystem::path& log) {
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

}  // namespace kelp::test
