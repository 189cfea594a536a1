#pragma once
// A previous bundle that another user owns: someone who shares the install folder may move it out
// of the bundle's place but not remove what is inside it, so it stays until its owner (or an
// administrator) removes it, and the run says so instead of trying again unseen.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kelp::install {

struct LeftOver {
  std::filesystem::path path;  // where it stays
  std::string owner;           // the user it belongs to, by name where the system knows one
  bool operator==(const LeftOver&) const = default;
};

// Removes the tree at `path`, unless it is another user's: one this process may not write into is
// left alone without a try, and one whose removal fails stays; either is returned. A tree of our
// own is removed, or stays to be tried again later (none is returned for it).
std::optional<LeftOver> remove_unless_others(const std::filesystem::path& path);

// The user's name (the account database's); "user {uid}" where it has none.
std::string user_name(uid_t uid);

}  // namespace kelp::install
