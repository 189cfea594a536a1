#include "install/app_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/c_handle.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "release/install_location.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

constexpr const char* INFO_PLIST = "Contents/Info.plist";
constexpr const char* EXECUTABLE_KEY = "CFBundleExecutable";
// Links followed on the way to one file before it counts as a loop.
constexpr int MAX_LINKS = 32;

// The trimmed text at `key`, as the installed version is read; none when the tool says there is
// none (or cannot run), and none for an empty text.
std::optional<std::string> plist_value(const Settings& settings, const fs::path& plist,
                                       const char* key) {
  auto run = run_capture(settings.tools.plutil, {"-extract", key, "raw", plist.string()});
  if (!run || !run->status.success()) return std::nullopt;
  const std::string text = lossy_utf8(run->standard_output);
  const auto value = trim_unicode_space(text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool readable_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where `relative` leads inside `bundle`, its links followed one at a time: a link may lead
// only to another place in the bundle, by a relative path (an absolute one would point into the
// staging folder, or anywhere, once installed). None when a step leaves the bundle, a link
// cannot be read, or there are too many.
struct Resolved {
  std::optional<fs::path> path;  // none: see `outside`
  bool outside = false;          // a link leads outside the bundle
};
Resolved resolve_inside(const fs::path& bundle, const fs::path& relative) {
  std::vector<std::string> at;  // the components walked so far, below the bundle
  std::deque<std::string> ahead;
  for (const auto& part : relative) ahead.push_back(part.string());
  int links = 0;
  while (!ahead.empty()) {
    const std::string part = ahead.front();
    ahead.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return {std::nullopt, true};
      at.pop_back();
      continue;
    }
    fs::path here = bundle;
    for (const auto& p : at) here /= p;
    here /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(here, ec);
    if (ec || !fs::is_symlink(status)) {
      at.push_back(part);  // a missing or plain entry: the caller finds out what it is
      continue;
    }
    if (++links > MAX_LINKS) return {};
    const fs::path target = fs::read_symlink(here, ec);
    if (ec) return {};
    if (target.is_absolute()) return {std::nullopt, true};
    std::deque<std::string> spliced;
    for (const auto& p : target) spliced.push_back(p.string());
    ahead.insert(ahead.begin(), spliced.begin(), spliced.end());
  }
  fs::path out = bundle;
  for (const auto& p : at) out /= p;
  return {out, false};
}

// A regular file with an execute bit, reached inside the bundle.
bool executable_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

struct Executable {
  std::string shown;    // as the message names it: Contents/MacOS/{name}
  fs::path path;        // where it leads inside the bundle
  std::string problem;  // empty: found
};

Executable named_executable(const fs::path& bundle, const std::string& name) {
  Executable e{"Contents/MacOS/" + name, {}, {}};
  // A name is a file in Contents/MacOS, never a path that leads elsewhere.
  const bool plain_name = name.find('/') == std::string::npos && name != "." && name != "..";
  const auto resolved =
      plain_name ? resolve_inside(bundle, fs::path("Contents/MacOS") / name) : Resolved{};
  if (resolved.outside) {
    e.problem = e.shown + " leads outside the bundle";
  } else if (!resolved.path || !executable_file(*resolved.path)) {
    e.problem = "no executable " + e.shown;
  } else {
    e.path = *resolved.path;
  }
  return e;
}

// Any executable directly in Contents/MacOS that stays inside the bundle.
Executable any_executable(const fs::path& bundle) {
  std::error_code ec;
  for (fs::directory_iterator it(bundle / "Contents/MacOS", ec), end; !ec && it != end;
       it.increment(ec)) {
    auto e = named_executable(bundle, it->path().filename().string());
    if (e.problem.empty()) return e;
  }
  return {"", {}, "no executable in Contents/MacOS"};
}

// "x86_64", "i386 and ppc", ...
std::string names_of(const std::vector<std::uint32_t>& types) {
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += i + 1 == types.size() ? " and " : ", ";
    out += cpu_type_name(types[i]);
  }
  return out;
}

InstallerError not_complete(const std::string& what) {
  return InstallerError::from_chain(
      {"the downloaded " + std::string(release::BUNDLE_NAME) + " is not a complete app", what},
      ErrorKind::not_an_app);
}

}  // namespace

Result<void> check_complete_app(const Settings& settings, const fs::path& bundle,
                                const std::optional<RunnableCpuTypes>& runnable) {
  const fs::path plist = bundle / INFO_PLIST;
  if (!readable_file(plist)) return fail(not_complete("no readable " + std::string(INFO_PLIST)));
  if (!plist_value(settings, plist, release::VERSION_KEY)) {
    return fail(
        not_complete("no version (" + std::string(release::VERSION_KEY) + ") in " + INFO_PLIST));
  }
  const auto name = plist_value(settings, plist, EXECUTABLE_KEY);
  const Executable exe = name ? named_executable(bundle, *name) : any_executable(bundle);
  if (!exe.problem.empty()) return fail(not_complete(exe.problem));
  if (!runnable) return {};
  // A script is run by its interpreter, which is the system's: only machine code is checked.
  const auto types = read_mach_o_cpu_types(exe.path);
  if (!types) return {};
  for (auto t : *types) {
    if (std::find(runnable->cpu_types.begin(), runnable->cpu_types.end(), t) !=
        runnable->cpu_types.end())
      return {};
  }
  return fail(InstallerError::from_chain(
      {"the downloaded " + std::string(release::BUNDLE_NAME) + " cannot run on this Mac",
       exe.shown + " is built for " + names_of(*types) + ", which " + runnable->machine +
           " cannot run"},
      ErrorKind::not_an_app));
}

Result<void> check_complete_app(const Settings& settings, const fs::path& bundle) {
  return check_complete_app(settings, bundle, runnable_cpu_types());
}

}  // namespace kelp::install
