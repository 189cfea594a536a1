#pragma once
// Everything the program compiles in, as one value passed down explicitly.
// The product fills it from CMake options (app/product_settings.hpp); tests build their own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kelp {

struct ToolPaths {
  std::filesystem::path plutil;    // reads one key of a property list
  std::filesystem::path ditto;     // copies a bundle tree (source, destination)
  std::filesystem::path xattr;     // clears the quarantine attribute
  std::filesystem::path open;      // opens the installed bundle
  std::filesystem::path codesign;  // checks a bundle's code signature
  // Watches the installer for the tools it runs in a group (kelp-tool-guard); empty: unwatched.
  std::filesystem::path guard;
};

struct Settings {
  std::string default_manifest_url;
  // The manifest key of the build this installer installs, byte for byte; when the manifest
  // has none, the fallback key's build if there is one (an arm64 installer takes the Intel
  // build, which macOS runs through Rosetta).
  std::string platform_key = "darwin-x86_64";
  std::optional<std::string> fallback_platform_key;
  std::string public_key;         // minisign public key, base64 text
  std::string root_certificates;  // PEM bundle of trusted roots; the OS store is never used
  std::filesystem::path system_applications_dir = "/Applications";
  std::string
      signing_team_id;  // the team whose signature a new bundle must carry; empty: unchecked
  ToolPaths tools;
  // How long the code-signature check may take before the install gives up on it.
  std::chrono::milliseconds code_signature_limit{std::chrono::minutes(10)};
};

}  // namespace kelp
