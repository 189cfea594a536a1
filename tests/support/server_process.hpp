#pragma once
// Test support shared by the areas' tests (link the CMake target `kelp_test_support`,
// defined in tests/support/support.cmake):
//
//   TempDir dir;                                  // a fresh directory, removed with its contents
//   test_ca()                                     // ca.pem, server.pem, server-key.pem (openssl)
//   ServerProcess server({"--routes", R"({"/m": {"body": "hi"}})"});   // HTTP on 127.0.0.1
//   ServerProcess tls({"--tls", test_ca().string(), "--files", folder});  // HTTPS
//   server.url("/m")                              // "http://127.0.0.1:PORT/m"
//   read_file(path), write_file(path, data)       // whole files (files.hpp)
//   TinyProxy proxy(dir.path());                  // a real HTTP proxy (CONNECT too) on 127.0.0.1
//   proxy.url()                                   // "http://127.0.0.1:PORT"
//   ScopedEnv env; env.set("NAME", "value"); env.unset("OTHER");   // scoped_env.hpp
//
// ServerProcess runs tests/support/test_server.py (its header documents every route option:
// statuses and reason phrases, redirect chains, chunked bodies with trailers, bodies that stop
// early, stalls, big generated bodies, files from a folder, a request log). The server is
// stopped with SIGTERM and reaped when the object goes. Failures to start end the test
// process with a message, since no test can go on without its server. Start servers once per
// suite (SetUpTestSuite): binaries that do are registered to run all their cases in one process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"
#include "process.hpp"
#include "scoped_env.hpp"

namespace kelp::test {

#ifndef KELP_TEST_SUPPORT_DIR
#error "link kelp_test_support, which defines KELP_TEST_SUPPORT_DIR"
#endif
#ifndef KELP_TEST_PYTHON
#define KELP_TEST_PYTHON "/usr/bin/python3"
#endif

inline std::filesystem::path support_dir() { return KELP_TEST_SUPPORT_DIR; }

// Marks a descriptor close-on-exec (portable form of O_CLOEXEC/SOCK_CLOEXEC at creation; the
// test process starts no children on other threads meanwhile).
inline int close_on_exec(int fd) {
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) support_abort("fcntl(FD_CLOEXEC) failed");
  return fd;
}

// A test certificate authority and a server certificate for 127.0.0.1 and localhost in `dir`.
inline void make_test_ca(const std::filesystem::path& dir) {
  int status = run_child({KELP_TEST_PYTHON, (support_dir() / "test_server.py").string(), "make-ca",
                          dir.string(), KELP_TEST_OPENSSL});
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) support_abort("make-ca failed");
}

// The folder of the test certificate authority (ca.pem, server.pem, server-key.pem). Under
// CTest it is the one the `test_ca` fixture made for the whole run (KELP_TEST_CA_DIR); a binary
// run by hand makes its own, once per process.
inline const std::filesystem::path& test_ca() {
  static const std::filesystem::path dir = [] {
    const char* made = std::getenv("KELP_TEST_CA_DIR");
    if (made && std::filesystem::exists(std::filesystem::path(made) / "server-key.pem"))
      return std::filesystem::path(made);
    static TempDir own;
    make_test_ca(own.path() / "ca");
    return own.path() / "ca";
  }();
  return dir;
}

class ServerProcess {
 public:
  // Arguments as for test_server.py (see its header). HTTPS when they contain --tls.
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) support_abort("pipe failed");
    close_on_exec(fds[0]);
    close_on_exec(fds[1]);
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

// A loopback port that was free a moment ago (for programs that cannot pick their own).
inline int free_loopback_port() {
  int fd = close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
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
  int fd = close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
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
