// The unpacker over arbitrary archives, into a sandbox folder that it must never write beside.
//
// Each process makes its own scratch folder with the sandbox three levels down; every level
// holds a canary file and a canary folder. After each run the levels must look exactly as
// before (names, types, modes, sizes, times, link counts, the canary's bytes), and every hard
// link in the sandbox must have all its names inside it, so that an entry linked to a file
// elsewhere is caught as well as one written through a link that leads out. The sandbox is
// emptied between runs.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "install/unpack.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* CANARY_TEXT = "canary: must stay as it is\n";

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "unpack sandbox: %s\n", what.c_str());
  std::abort();
}

// What a name in a watched level looks like; any change between runs is a write outside.
struct Look {
  mode_t mode;
  ino_t ino;
  nlink_t nlink;
  off_t size;
  struct timespec mtime;
  std::string bytes;  // regular files only

  bool operator==(const Look& o) const {
    return mode == o.mode && ino == o.ino && nlink == o.nlink && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && bytes == o.bytes;
  }
};

Look look_at(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) finding("cannot lstat " + path.string());
  Look look{st.st_mode, st.st_ino, st.st_nlink, st.st_size, st.st_mtim, {}};
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    look.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  return look;
}

using Snapshot = std::map<std::string, Look>;  // path below the scratch folder -> look

struct Sandbox {
  fs::path scratch;
  std::vector<fs::path> levels;  // scratch, then the folders down to the sandbox's parent
  fs::path dir;
  Snapshot before;

  // The sandbox itself is compared by type, mode and identity only: its contents change.
  Snapshot snapshot() const {
    Snapshot out;
    for (const auto& level : levels) {
      out[level.lexically_relative(scratch).string() + "/."] = look_at(level);
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(level, ec)) {
        Look look = look_at(e.path());
        if (e.path() == dir) look.nlink = 0, look.size = 0, look.mtime = {};
        out[e.path().lexically_relative(scratch).string()] = std::move(look);
      }
      if (ec) finding("cannot list " + level.string() + ": " + ec.message());
    }
    return out;
  }
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(sandbox().scratch, ec);
}

// Entries may leave folders without permissions; the owner may always give them back, so that
// the checks see everything (also when not run as root) and the sandbox can be emptied.
void open_up(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_directory(ec) && !e.is_symlink(ec)) {
      ::chmod(e.path().c_str(), 0700);
      open_up(e.path());
    }
  }
  if (ec) finding("cannot list " + dir.string() + ": " + ec.message());
}

void empty_folder(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    fs::remove_all(e.path(), ec);
    if (ec) finding("cannot clean " + e.path().string() + ": " + ec.message());
  }
  if (ec) finding("cannot list " + dir.string() + ": " + ec.message());
}

// Every name of a hard-linked inode in the sandbox must be inside it.
void check_links(const fs::path& dir) {
  std::map<ino_t, std::pair<nlink_t, nlink_t>> seen;  // inode -> (link count, names inside)
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_nlink < 2) continue;
    auto& [count, inside] = seen[st.st_ino];
    count = st.st_nlink;
    ++inside;
  }
  if (ec) finding("cannot walk " + dir.string() + ": " + ec.message());
  for (const auto& [ino, counts] : seen)
    if (counts.first != counts.second)
      finding("inode " + std::to_string(ino) + " has " + std::to_string(counts.first) + " names, " +
              std::to_string(counts.second) + " of them in the sandbox");
}

// As root the archive could make device nodes, and a hard link with data to one would write
// to the device itself. Fuzzing must not touch the machine's disks.
void drop_mknod() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) finding("capget failed");
  constexpr std::uint32_t MKNOD = 1u << CAP_MKNOD;
  if (!((caps[0].effective | caps[0].permitted) & MKNOD)) return;
  caps[0].effective &= ~MKNOD;
  caps[0].permitted &= ~MKNOD;
  caps[0].inheritable &= ~MKNOD;
  if (::syscall(SYS_capset, &header, caps) != 0) finding("cannot drop CAP_MKNOD");
  ::prctl(PR_CAPBSET_DROP, CAP_MKNOD, 0, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  drop_mknod();
  Sandbox& box = sandbox();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelp-fuzz-unpack-XXXXXX";
  if (!::mkdtemp(pattern.data())) finding("cannot make a scratch folder from " + pattern);
  box.scratch = fs::canonical(pattern);
  std::atexit(remove_scratch);

  fs::path level = box.scratch;
  for (const char* next : {"outer", "inner", ""}) {
    fs::create_directory(level);
    box.levels.push_back(level);
    std::ofstream(level / "canary", std::ios::binary) << CANARY_TEXT;
    fs::create_directory(level / "canary-folder");
    level /= *next ? next : "sandbox";
  }
  box.dir = box.levels.back() / "sandbox";
  fs::create_directory(box.dir);
  box.before = box.snapshot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Sandbox& box = sandbox();
  const auto result = kelp::install::unpack_into(std::span(data, size), box.dir);
  if (!result && result.error().outermost_message() != "unpack")
    finding("failure without \"unpack\" in front: " + result.error().full_message());

  open_up(box.dir);
  check_links(box.dir);
  const Snapshot after = box.snapshot();
  for (const auto& [name, look] : after)
    if (!box.before.contains(name)) finding("appeared beside the sandbox: " + name);
  for (const auto& [name, look] : box.before) {
    auto now = after.find(name);
    if (now == after.end()) finding("disappeared beside the sandbox: " + name);
    if (!(now->second == look)) finding("changed beside the sandbox: " + name);
  }

  empty_folder(box.dir);
  return 0;
}
