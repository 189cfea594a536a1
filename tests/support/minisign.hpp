#pragma once
// Keys and signatures made by the minisign tool (KELP_MINISIGN, set by kelp_test_support), as a
// publisher makes them: key pairs without a password, DIR/NAME.pub and DIR/NAME.key.

#include <filesystem>
#include <string>
#include <vector>

#include "base64.hpp"
#include "files.hpp"
#include "process.hpp"

namespace kelp::test {

#ifndef KELP_MINISIGN
#error "link kelp_test_support, which defines KELP_MINISIGN"
#endif

// Runs minisign quietly with these arguments; true when it succeeded.
inline bool minisign(std::vector<std::string> args) {
  args.insert(args.begin(), KELP_MINISIGN);
  args.push_back("-q");
  return run_quietly(args);
}

inline std::filesystem::path minisign_public(const std::filesystem::path& dir,
                                             const std::string& name) {
  return dir / (name + ".pub");
}
inline std::filesystem::path minisign_secret(const std::filesystem::path& dir,
                                             const std::string& name) {
  return dir / (name + ".key");
}

// A fresh key pair NAME.pub and NAME.key in `dir`.
inline bool make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  return minisign({"-G", "-W", "-f", "-p", minisign_public(dir, name).string(), "-s",
                   minisign_secret(dir, name).string()});
}

// The public key as the installer's settings and the manifest carry it: the key file in base64.
inline std::string minisign_public_base64(const std::filesystem::path& dir,
                                          const std::string& name) {
  return base64(read_file(minisign_public(dir, name)));
}

// Signs `file` with DIR/NAME.key into `signature_file`; `extra` adds options (-l, -t COMMENT).
inline bool minisign_sign(const std::filesystem::path& dir, const std::string& name,
                          const std::filesystem::path& file,
                          const std::filesystem::path& signature_file,
                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"-S",
                                "-s",
                                minisign_secret(dir, name).string(),
                                "-m",
                                file.string(),
                                "-x",
                                signature_file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return minisign(args);
}

}  // namespace kelp::test
