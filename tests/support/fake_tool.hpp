#pragma once
// Recording stand-ins for external tools (the macOS ones, which cannot run here): small shell
// scripts that append their arguments, each in brackets, as one line to a log, then run the
// given shell body (which may print, fail or wait).
//
//   auto tool = make_fake_tool(dir / "open", dir / "open.log", "exit 1");
//   logged_calls(dir / "open.log")   // {"[/Apps/Kelp Studio.app]"}, one string per call

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.hpp"

namespace kelp::test {

inline std::filesystem::path make_fake_tool(const std::filesystem::path& path,
                                            const std::filesystem::path& log,
                                            const std::string& body = "exit 0") {
  write_file(path,
             "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log.string() +
                 "'\necho >> '" + log.string() + "'\n" + body + "\n",
             std::filesystem::perms(0755));
  return path;
}

// The logged calls, one string per call.
inline std::vector<std::string> logged_calls(const std::filesystem::path& log) {
  std::vector<std::string> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// The arguments as make_fake_tool's log holds them.
inline std::string bracketed(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace kelp::test
