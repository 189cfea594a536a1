#pragma once
// Test support shared by the areas' tests (link the CMake target `kelp_test_support`,
// defined in tests/support/support.cmake):
//
//   TempDir dir;                                  // a fresh directory, removed with its contents
//   make_test_ca(dir.path() / "ca");              // ca.pem, server.pem, server-key.pem (openssl)
//   ServerProcess server({"--routes", R"({"/m": {"body": "hi"}})"});   // HTTP on 127.0.0.1
//   ServerProcess tls({"--tls", (dir.path() / "ca").string(), "--files", folder});  // HTTPS
//   server.url("/m")                              // "http://127.0.0.1:PORT/m"
//   read_file(path)                               // whole file as a string
//   TinyProxy proxy(dir.path());                  // a real HTTP proxy (CONNECT too) on 127.0.0.1
//   proxy.url()                                   // "http://127.0.0.1:PORT"
//   ScopedEnv env; env.set("NAME", "value"); env.unset("OTHER");   // restored when env goes
//
// ServerProcess runs tests/support/test_server.py (its header documents every route option:
// statuses and reason phrases, redirect chains, chunked bodies with trailers, bodies that stop
// early, stalls, big generated bodies, files from a folder, a request log). The server is
// stopped with SIGTERM and reaped when the object goes. Failures to start end the test
// process with a message, since no test can go on without its server.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelp::test {

#ifndef KELP_TEST_SUPPORT_DIR
#error "link kelp_test_support, which defines KELP_TEST_SUPPORT_DIR"
#endif
#ifndef KELP_TEST_PYTHON
#define KELP_TEST_PYTHON "/usr/bin/python3"
#endif

inline std::filesystem::path support_dir() { return KELP_TEST_SUPPORT_DIR; }

[[noreturn]] inline void support_abort(const std::string& why) {
  std::fprintf(stderr, "test support: %s\n", why.c_str());
  std::abort();
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelp-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) support_abort("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts argv[0] (absolute path) with the given arguments; standard output goes to out_fd
// when it is not -1. Returns the child's id.
inline pid_t spawn_child(const std::vector<std::string>& argv, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) support_abort("cannot start " + argv[0]);
  return pid;
}

// Runs a child to its end; returns its raw wait status.
inline int run_child(const std::vector<std::string>& argv) {
  pid_t pid = spawn_child(argv);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A test certificate authority and a server certificate for 127.0.0.1 and localhost.
inline void make_test_ca(const std::filesystem::path& dir) {
  int status = run_child(
      {KELP_TEST_PYTHON, (support_dir() / "test_server.py").string(), "make-ca", dir.string()});
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) support_abort("make-ca failed");
}

class ServerProcess {
 public:
  // Arguments as for test_server.py (see its header). HTTPS when they contain --tls.
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) support_abort("pipe failed");
    std::vector<std::string> argv{KELP_TEST_PYTHON, (support_dir() / "test_server.py").string()};
    for (const auto& a : args) {
      argv.push_back(a);
      if (a == "--tls") scheme_ = "https";
    }
    pid_ = spawn_child(argv, fds[1]);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      support_abort("test server did not start: " + line);
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // scheme://127.0.0.1:PORT followed by path (which should start with "/").
  std::string url(std::string_view path = "/") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A server stuck in a handshake may not see SIGTERM in time; give it two seconds.
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string scheme_ = "http";
};

// Sets and unsets environment variables for one test; restores the earlier values on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A loopback port that was free a moment ago (for programs that cannot pick their own).
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    support_abort("no free loopback port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Debian's tinyproxy in the foreground on a loopback port, configured in `dir`; it forwards
// plain requests (adding a "Via" header) and tunnels CONNECT to any port.
class TinyProxy {
 public:
  explicit TinyProxy(const std::filesystem::path& dir) {
    port_ = free_loopback_port();
    auto conf = dir / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                        << "Allow 127.0.0.1\nLogLevel Critical\n";
    pid_ = spawn_child({"/usr/bin/tinyproxy", "-d", "-c", conf.string()});
    for (int i = 0; i < 500 && !port_accepts(port_); ++i) ::usleep(10000);
    if (!port_accepts(port_)) support_abort("tinyproxy did not start");
  }
  ~TinyProxy() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kelp::test
