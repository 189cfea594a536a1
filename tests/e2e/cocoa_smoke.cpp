// Smoke run of the real Cocoa window: publishes a sample release on a loopback server, starts
// the installer (test key, recording opener) with the smoke driver, which waits for the ready
// screen, presses Install, waits for the done screen, saves both as images, checks the
// installed bundle and closes the window. Exit status 0 when all of it held.
//
//   kelp-cocoa-smoke SHOTS_DIR

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/run.hpp"
#include "files.hpp"
#include "process.hpp"
#include "server_process.hpp"
#include "shell/cocoa/smoke_driver.hpp"

namespace fs = std::filesystem;
using namespace kelp::test;

namespace {

constexpr const char* VERSION = "1.0.0";

std::string installed_problem(const fs::path& bundle, const fs::path& open_log) {
  const fs::path plist = bundle / "Contents" / "Info.plist";
  if (!fs::is_regular_file(plist)) return "no " + plist.string();
  if (read_file(plist).find(std::string("<string>") + VERSION + "</string>") == std::string::npos)
    return plist.string() + " does not carry version " + VERSION;
  if (::access((bundle / "Contents" / "MacOS" / "Kelp Studio").c_str(), X_OK) != 0)
    return "the installed executable is missing or not executable";
  // The opener is started after the done screen is shown: give it a moment.
  for (int i = 0; i < 100 && !fs::exists(open_log); ++i) ::usleep(100'000);
  if (!fs::exists(open_log)) return "the opener was not asked to open the bundle";
  // The temporary folder is under /var, a link to /private/var: compare the places, not the text.
  const std::string opened = read_file(open_log).substr(0, read_file(open_log).find('\n'));
  std::error_code ec;
  if (!fs::equivalent(opened, bundle, ec)) return "the opener was given " + opened;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelp-cocoa-smoke SHOTS_DIR\n");
    return 2;
  }
  const fs::path shots = fs::absolute(argv[1]);
  fs::create_directories(shots);
  // Released by the driver's cleanup: the run ends the process without unwinding main.
  auto* tmp = new TempDir();
  const fs::path www = tmp->path() / "www";
  fs::create_directories(www);
  auto* server = new ServerProcess({"--files", www.string()});

  if (!run_quietly({KELP_TEST_PYTHON, KELP_SAMPLE_APP, tmp->path().string(), VERSION}) ||
      !run_quietly({"/bin/bash", KELP_MAKE_RELEASE, "--bundle",
                    (tmp->path() / "Kelp Studio.app").string(), "--version", VERSION, "--url",
                    server->url(std::string("/kelp-studio-") + VERSION + ".tar.gz"), "--secret-key",
                    KELP_E2E_SECRET_KEY, "--out", www.string(), "--notes", "Smoke run."})) {
    std::fprintf(stderr, "smoke: FAILED: the sample release could not be made\n");
    delete server;
    delete tmp;
    return 1;
  }

  const fs::path install_dir = tmp->path() / "Applications";
  const fs::path bundle = install_dir / "Kelp Studio.app";
  const fs::path open_log = tmp->path() / "open.log";
  ::setenv("KELP_STUDIO_INSTALLER_MANIFEST", server->url("/latest.json").c_str(), 1);
  ::setenv("KELP_STUDIO_INSTALLER_DIR", install_dir.c_str(), 1);
  ::setenv("KELP_E2E_OPEN_LOG", open_log.c_str(), 1);

  kelp::shell::SmokeScript script;
  script.shots = shots;
  script.steps.push_back({"1-ready",
                          "(() => { const b = document.getElementById('go'); return !!b && "
                          "b.textContent === 'Install'; })()",
                          "document.getElementById('go').click()", nullptr});
  script.steps.push_back({"2-done",
                          "(() => { const h = document.querySelector('h1'); return !!h && "
                          "h.textContent === 'Kelp Studio " +
                              std::string(VERSION) + " is installed'; })()",
                          "document.getElementById('finish').click()",
                          [bundle, open_log] { return installed_problem(bundle, open_log); }});
  script.cleanup = [server, tmp] {
    delete server;
    delete tmp;
  };
  kelp::shell::start_smoke_driver(std::move(script));
  kelp::run_installer();
}
