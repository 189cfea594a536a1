// The install command end to end through handle_command: a release published with
// scripts/make-release and signed by minisign, served on loopback, installed with the real
// Linux copy and quarantine stand-ins into a temporary install folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>
#include <thread>

#include "app/command_handler.hpp"
#include "base64.hpp"
#include "core/process.hpp"
#include "core/task_runtime.hpp"
#include "fake_tool.hpp"
#include "files.hpp"
#include "install/preflight.hpp"
#include "install/run_layout.hpp"
#include "install/run_mark.hpp"
#include "install/signature.hpp"
#include "minisign.hpp"
#include "os_error.hpp"
#include "plist.hpp"
#include "process.hpp"
#include "recording_shell.hpp"
#include "release/install_location.hpp"
#include "server_process.hpp"
#include "small_disk.hpp"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::base64;
using test::read_file;
using test::ServerProcess;
using test::TempDir;
using test::write_file;

using Outcome = test::Settled;
using test::RecordingEmitter;
using test::RecordingResponder;

void run_ok(const std::vector<std::string>& argv) {
  ASSERT_TRUE(test::run_quietly(argv)) << argv[0] << " " << argv[1];
}

// One entry per file, directory and link: its kind, mode, content or target.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const std::string rel = fs::relative(it->path(), root).string();
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir " + mode;
    } else {
      out[rel] = "file " + mode + " " + std::to_string(st.st_mtime) + " " + read_file(it->path());
    }
  }
  return out;
}

// The keys, the published release and its server are made once for all cases (the binary runs
// them in one process); each case installs into a folder of its own. Cases add files to the
// site under names of their own and never change what another case reads.
class InstallCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    for (const char* name : {"release", "other"}) {
      ASSERT_TRUE(test::make_minisign_keys(shared_->path(), name));
    }
    // A bundle as a build folder would hold it, under a name of its own.
    const fs::path app = source_bundle();
    write_file(app / "Contents/MacOS/Kelp Studio", "#!/bin/sh\necho kelp\n");
    fs::permissions(app / "Contents/MacOS/Kelp Studio", fs::perms(0755));
    write_file(app / "Contents/Info.plist",
               test::info_plist({{"CFBundleShortVersionString", "1.2.3"},
                                 {"CFBundleExecutable", "Kelp Studio"}}));
    write_file(app / "Contents/Frameworks/Kelp.framework/Versions/A/Kelp",
               std::string(300000, 'k'));
    fs::create_directory_symlink("A", app / "Contents/Frameworks/Kelp.framework/Versions/Current");
    fs::create_symlink("Versions/Current/Kelp", app / "Contents/Frameworks/Kelp.framework/Kelp");
    for (int i = 0; i < 50; ++i)
      write_file(app / "Contents/Resources" / ("r" + std::to_string(i)), "resource");

    // The release's archive is also served chunked, without a length.
    // ...and one that stops sending after its first bytes, so that a download is under way;
    // and one that announces more than a download may hold.
    json routes = {
        {"/chunked.tar.gz",
         {{"body_file", (site() / "kelp-studio-1.2.3.tar.gz").string()}, {"chunked", true}}},
        {"/overannounced.tar.gz",
         {{"body_file", (site() / "kelp-studio-1.2.3.tar.gz").string()},
          {"content_length", 2000000000000}}},
        {"/stalled.tar.gz",
         {{"body_file", (site() / "kelp-studio-1.2.3.tar.gz").string()}, {"stall_after", 4096}}},
        {"/quiet.json", {{"stall_before", 60}}}};
    server_ = new ServerProcess({"--files", site().string(), "--routes", routes.dump()});
    run_ok({KELP_MAKE_RELEASE, "--bundle", app.string(), "--version", "1.2.3", "--notes", "Notes.",
            "--url", server_->url("/kelp-studio-1.2.3.tar.gz"), "--secret-key",
            key("release", "key"), "--out", site().string()});
    archive_ = read_file(site() / "kelp-studio-1.2.3.tar.gz");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete shared_;
    server_ = nullptr;
    shared_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(archive_.empty()) << "the release could not be made";
    settings_.public_key = test::minisign_public_base64(shared(), "release");
    settings_.tools.ditto = KELP_TEST_DITTO;
    settings_.tools.guard = KELP_TEST_GUARD;  // as the product runs its copy tool
    settings_.tools.xattr = KELP_TEST_XATTR;
    settings_.tools.plutil = KELP_TEST_PLUTIL;
    settings_.tools.open = test::make_fake_tool(root() / "open", root() / "open.log");
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/latest.json"));
    env_.set("KELP_STUDIO_INSTALLER_DIR", install_dir().string());
    env_.set("TMPDIR", (root() / "tmp").string());
  }

  static fs::path shared() { return shared_->path(); }
  static fs::path site() { return shared() / "site"; }
  static fs::path source_bundle() { return shared() / "build" / "Kelp Studio (build 77).app"; }
  static std::string key(const std::string& name, const std::string& ext) {
    return (shared() / (name + "." + ext)).string();
  }
  fs::path root() const { return dir_.path(); }
  fs::path install_dir() const { return root() / "Apps"; }
  fs::path installed() const { return install_dir() / "Kelp Studio.app"; }
  fs::path temp_dir() const {
    return root() / "tmp" / ("kelp-studio-install-" + install::mark_text(install::this_run()));
  }

  // A manifest in the site whose darwin-x86_64 entry names `archive_path` signed by `signer`.
  std::string publish(const std::string& name, const std::string& archive_path,
                      const std::string& signer) {
    const fs::path archive = site() / archive_path;
    EXPECT_TRUE(test::minisign_sign(shared(), signer, archive, archive.string() + ".sig"));
    json manifest = {{"version", "1.2.4"},
                     {"platforms",
                      {{"darwin-x86_64",
                        {{"signature", base64(read_file(archive.string() + ".sig"))},
                         {"url", server_->url("/" + archive_path)}}}}}};
    write_file(site() / name, manifest.dump());
    return server_->url("/" + name);
  }

  struct Run {
    Outcome outcome;
    std::vector<json> events;
    std::vector<std::string> stages;  // consecutive download events folded into one
  };

  // Presses Cancel (which must take) and waits for the run's answer: the seconds that took. (The
  // run may still be removing what it made; install() returns once it has ended.)
  double cancel_and_time();

  // Calls the handler with `name` and no arguments and returns what it answered at once.
  std::string answer_now(const std::string& name) {
    ThreadPoolRunner runner(1);
    auto responder = std::make_shared<RecordingResponder>();
    auto settled = responder->settled();
    EXPECT_TRUE(handle_command(std::make_shared<const Settings>(settings_), runs_, checks_, runner,
                               {name, json::object(), responder, nullptr}));
    return settled.get().json;
  }

  // Runs `install` and calls `meanwhile` once the run is under way, with the events so far;
  // `on_event` sees each event as the run sends it, on the run's thread.
  Run install(bool launch, const std::function<void(RecordingEmitter&)>& meanwhile = {},
              const std::function<void(const json& event)>& on_event = {}) {
    ThreadPoolRunner runner(2);
    auto responder = std::make_shared<RecordingResponder>();
    auto emitter = std::make_shared<RecordingEmitter>();
    if (on_event)
      emitter->on_event([&](std::string_view, const std::string& p) { on_event(json::parse(p)); });
    const auto outcome = responder->settled().share();
    pending_ = outcome;
    EXPECT_TRUE(handle_command(std::make_shared<const Settings>(settings_), runs_, checks_, runner,
                               {"install", {{"launch", launch}}, responder, emitter}));
    if (meanwhile) meanwhile(*emitter);
    Run run{outcome.get(), {}, {}};
    for (const auto& [name, p] : emitter->events()) {
      EXPECT_EQ(name, "install://progress");
      auto event = json::parse(p);
      // Compact, in this member order, integers only; an install step after them.
      const std::string step = event.contains("step") ? ",\"step\":" + event["step"].dump() : "";
      EXPECT_EQ(p, "{\"stage\":" + event["stage"].dump() + ",\"done\":" + event["done"].dump() +
                       ",\"total\":" + event["total"].dump() + step + "}");
      const std::string stage = event["stage"];
      // The install stage's steps fold into it as the download's pieces do.
      const bool more = stage == "download" || event.contains("step");
      if (run.stages.empty() || !more || run.stages.back() != stage) run.stages.push_back(stage);
      run.events.push_back(std::move(event));
    }
    return run;
  }

  // The resolve value of a run that installed.
  static std::string installed_with(bool launched, bool cancel_too_late = false,
                                    bool quit_for_update = false) {
    const auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "{\"launched\":" + flag(launched) + ",\"cancel_too_late\":" + flag(cancel_too_late) +
           ",\"quit_for_update\":" + flag(quit_for_update) + ",\"left_over\":null}";
  }

  static std::string rejection(const Run& run) {
    EXPECT_EQ(run.outcome.kind, "reject");
    return json::parse(run.outcome.json).get<std::string>();
  }

  static inline TempDir* shared_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
  static inline std::string archive_;
  TempDir dir_;
  Settings settings_;
  InstallRuns runs_;
  ReleaseChecks checks_;
  std::shared_future<Outcome> pending_;  // the answer of the run install() started last
  test::ScopedEnv env_;
};

TEST_F(InstallCommand, InstallsUpdatesAndLaunches) {
  auto run = install(false);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  EXPECT_EQ(run.outcome.json, installed_with(false));
  EXPECT_EQ(run.stages,
            (std::vector<std::string>{"manifest", "download", "verify", "install", "done"}));
  // The download stage opens with nothing counted yet, before the folder checks and the request.
  ASSERT_GE(run.events.size(), 3u);
  EXPECT_EQ(run.events[1], json::parse(R"({"stage":"download","done":0,"total":0})"));
  std::uint64_t previous = 0;
  for (const auto& e : run.events) {
    if (e.contains("step")) continue;  // the install stage's own counts, tested on their own
    if (e["stage"] != "download" || &e == &run.events[1]) {
      EXPECT_EQ(e["done"], 0);
      EXPECT_EQ(e["total"], 0);
      continue;
    }
    EXPECT_GE(e["done"].get<std::uint64_t>(), previous);
    EXPECT_EQ(e["total"], archive_.size());
    previous = e["done"];
  }
  EXPECT_EQ(previous, archive_.size());
  EXPECT_EQ(tree(installed()), tree(source_bundle()));
  EXPECT_FALSE(fs::exists(temp_dir()));
  EXPECT_FALSE(fs::exists(root() / "open.log"));

  // The same version again replaces the bundle, and this time it is opened.
  write_file(installed() / "Contents/Resources/left-behind", "x");
  run = install(true);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  EXPECT_EQ(run.outcome.json, installed_with(true));
  EXPECT_EQ(tree(installed()), tree(source_bundle()));
  std::vector<std::string> opened;
  for (int i = 0; i < 500 && (opened = test::logged_calls(root() / "open.log")).empty(); ++i)
    ::usleep(10000);
  EXPECT_EQ(opened, std::vector<std::string>{"[" + installed().string() + "]"});
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
}

// Support details name the version installed in the folder in force, read afresh: what a page
// whose release check failed can tell of it.
TEST_F(InstallCommand, SupportDetailsNameTheInstalledVersion) {
  const auto installed_version = [&] {
    return json::parse(answer_now("support_details"))["installed_version"];
  };
  EXPECT_EQ(installed_version(), nullptr);
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  EXPECT_EQ(installed_version(), "1.2.3");
}

TEST_F(InstallCommand, ChunkedArchiveReportsNoTotal) {
  json manifest = json::parse(read_file(site() / "latest.json"));
  manifest["platforms"]["darwin-x86_64"]["url"] = server_->url("/chunked.tar.gz");
  write_file(site() / "chunked.json", manifest.dump());
  env_.set("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/chunked.json"));
  auto run = install(false);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  std::vector<json> downloads;
  for (const auto& e : run.events)
    if (e["stage"] == "download") downloads.push_back(e);
  ASSERT_FALSE(downloads.empty());
  for (const auto& e : downloads) EXPECT_EQ(e["total"], 0);
  EXPECT_EQ(downloads.back()["done"], archive_.size());
}

// Each slice downloads the build its rule picks: the entry it must not take names an archive
// that is not there, so taking it fails the run.
TEST_F(InstallCommand, EachSliceInstallsItsOwnBuild) {
  const json release = json::parse(read_file(site() / "latest.json"))["platforms"]["darwin-x86_64"];
  json elsewhere = release;
  elsewhere["url"] = server_->url("/no-such.tar.gz");
  auto manifest = [&](const std::string& name, json platforms) {
    write_file(site() / name, json{{"version", "1.2.4"}, {"platforms", platforms}}.dump());
    return server_->url("/" + name);
  };
  const std::string missing =
      "HTTP status client error (404 Not Found) for url (" + server_->url("/no-such.tar.gz") + ")";
  struct Case {
    const char* name;
    bool arm;
    std::string manifest_url;
    std::string rejection;  // empty: installs
  } cases[] = {
      {"intel takes its own", false,
       manifest("intel-own.json", {{"darwin-x86_64", release}, {"darwin-aarch64", elsewhere}}), ""},
      {"intel never takes the arm64 build", false,
       manifest("arm-only.json", {{"darwin-aarch64", release}}), "no build for darwin-x86_64"},
      {"arm64 takes its own first", true,
       manifest("arm-own.json", {{"darwin-x86_64", elsewhere}, {"darwin-aarch64", release}}), ""},
      {"arm64 takes the Intel build when it has none", true,
       manifest("intel-only.json", {{"darwin-x86_64", release}, {"darwin-arm64", elsewhere}}), ""},
      {"arm64 with neither", true, manifest("neither.json", {{"Darwin-aarch64", release}}),
       "no build for darwin-aarch64"},
      {"the arm64 build is taken even when its download fails", true,
       manifest("arm-gone.json", {{"darwin-x86_64", release}, {"darwin-aarch64", elsewhere}}),
       missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.platform_key = c.arm ? "darwin-aarch64" : "darwin-x86_64";
    settings_.fallback_platform_key =
        c.arm ? std::optional<std::string>("darwin-x86_64") : std::nullopt;
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    fs::remove_all(installed());
    auto run = install(false);
    if (c.rejection.empty()) {
      ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
      EXPECT_EQ(tree(installed()), tree(source_bundle()));
    } else {
      EXPECT_EQ(rejection(run), c.rejection);
      EXPECT_FALSE(fs::exists(installed()));
    }
  }
}

// Both ways to publish for both kinds of Mac, made by make-release and signed by minisign: one
// universal bundle under both keys (one archive, two entries), or a bundle per key. Each slice's
// rule installs the bundle published for it.
TEST_F(InstallCommand, PublishedForBothKindsOfMac) {
  const fs::path builds = root() / "builds";
  fs::create_directories(builds);
  std::map<std::string, fs::path> made;
  for (const char* arch : {"intel", "arm"}) {
    made[arch] = builds / (std::string(arch) + ".app");
    fs::copy(source_bundle(), made[arch],
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write_file(made[arch] / "Contents/Resources/built-for", arch);
  }
  const std::string name = "both-" + std::to_string(::getpid());
  const fs::path universal = site() / (name + "-universal");
  const fs::path split = site() / (name + "-split");
  const std::string at = server_->url("/" + name);
  run_ok({KELP_MAKE_RELEASE, "--bundle", source_bundle().string(), "--url",
          at + "-universal/kelp-studio-1.3.0.tar.gz", "--platform", "darwin-x86_64", "--platform",
          "darwin-aarch64", "--version", "1.3.0", "--secret-key", key("release", "key"), "--out",
          universal.string()});
  run_ok({KELP_MAKE_RELEASE, "--bundle", made["intel"].string(), "--url",
          at + "-split/kelp-studio-1.3.0-darwin-x86_64.tar.gz", "--platform", "darwin-x86_64",
          "--bundle", made["arm"].string(), "--url",
          at + "-split/kelp-studio-1.3.0-darwin-aarch64.tar.gz", "--platform", "darwin-aarch64",
          "--version", "1.3.0", "--secret-key", key("release", "key"), "--out", split.string()});
  const json one = json::parse(read_file(universal / "latest.json"));
  EXPECT_EQ(one["platforms"].size(), 2u);
  EXPECT_EQ(one["platforms"]["darwin-x86_64"], one["platforms"]["darwin-aarch64"]);
  const json two = json::parse(read_file(split / "latest.json"));
  EXPECT_EQ(two["platforms"].size(), 2u);
  EXPECT_NE(two["platforms"]["darwin-x86_64"]["signature"],
            two["platforms"]["darwin-aarch64"]["signature"]);

  struct Case {
    const char* name;
    bool arm;
    fs::path published;
    fs::path expected;
  } cases[] = {
      {"universal, Intel slice", false, universal, source_bundle()},
      {"universal, arm64 slice", true, universal, source_bundle()},
      {"a bundle per key, Intel slice", false, split, made["intel"]},
      {"a bundle per key, arm64 slice", true, split, made["arm"]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.platform_key = c.arm ? "darwin-aarch64" : "darwin-x86_64";
    settings_.fallback_platform_key =
        c.arm ? std::optional<std::string>("darwin-x86_64") : std::nullopt;
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST",
             at + (c.published == universal ? "-universal" : "-split") + "/latest.json");
    fs::remove_all(installed());
    auto run = install(false);
    ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
    EXPECT_EQ(tree(installed()), tree(c.expected));
  }
}

TEST_F(InstallCommand, LaunchFailureComesAfterDone) {
  settings_.tools.open = root() / "no-such-open";
  auto run = install(true);
  EXPECT_EQ(rejection(run), test::os_error(ENOENT));
  EXPECT_EQ(run.stages.back(), "done");
  EXPECT_TRUE(fs::exists(installed()));
}

// Each failure rejects with its whole chain after a prefix of the events, and the bundle that
// was installed before is still there, untouched.
TEST_F(InstallCommand, FailuresKeepTheInstalledBundle) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());

  write_file(site() / "truncated.tar.gz", archive_.substr(0, archive_.size() / 2));
  run_ok({"/bin/sh", "-c",
          "cd '" + shared().string() + "/build' && tar -cf '" + site().string() + "/plain.tar' ."});
  // The bundle under its installed name, one folder down.
  const fs::path nested = root() / "nested";
  fs::create_directories(nested / "release");
  fs::copy(source_bundle(), nested / "release/Kelp Studio.app",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  run_ok(
      {"/bin/sh", "-c",
       "cd '" + nested.string() + "' && tar -czf '" + site().string() + "/nested.tar.gz' release"});
  json empty_platforms = {{"version", "9"}, {"platforms", json::object()}};
  write_file(site() / "empty.json", empty_platforms.dump());

  json gone = json::parse(read_file(site() / "latest.json"));
  gone["platforms"]["darwin-x86_64"]["url"] = server_->url("/no-such.tar.gz");
  write_file(site() / "gone.json", gone.dump());
  const std::string copy_failed = "copying into " + install_dir().string() + " failed";
  struct Case {
    const char* name;
    std::string manifest_url;
    std::string message;
    std::vector<std::string> stages;
    const char* copy_tool = nullptr;  // the body of a stand-in copy tool; none: the real one
    bool deeper_causes = false;       // the client's own causes follow the message
    bool no_guard = false;            // the copy tool's guard is missing
  } cases[] = {
      {"signed by another key",
       publish("other.json", "kelp-studio-1.2.3.tar.gz", "other"),
       std::string(install::SIGNATURE_CHECK_FAILED),
       {"manifest", "download", "verify"}},
      {"no build for this system",
       server_->url("/empty.json"),
       "no build for darwin-x86_64",
       {"manifest"}},
      {"manifest unreachable",
       "http://127.0.0.1:9/latest.json",
       "cannot reach http://127.0.0.1:9/latest.json: error sending request for url "
       "(http://127.0.0.1:9/latest.json): ",
       {"manifest"},
       nullptr,
       true},
      {"archive missing",
       server_->url("/gone.json"),
       "HTTP status client error (404 Not Found) for url (" + server_->url("/no-such.tar.gz") + ")",
       {"manifest", "download"}},
      {"signed but cut short",
       publish("truncated.json", "truncated.tar.gz", "release"),
       "unpack: failed to iterate over archive: unexpected end of gzip stream",
       {"manifest", "download", "verify", "install"}},
      {"signed but not gzip",
       publish("plain.json", "plain.tar", "release"),
       "unpack: failed to iterate over archive: invalid gzip header",
       {"manifest", "download", "verify", "install"}},
      {"bundle not at the top",
       publish("nested.json", "nested.tar.gz", "release"),
       "Kelp Studio.app missing from the package",
       {"manifest", "download", "verify", "install"}},
      {"copy tool fails",
       server_->url("/latest.json"),
       copy_failed,
       {"manifest", "download", "verify", "install"},
       "exit 1"},
      // Its last line that says anything is the cause.
      {"copy tool fails saying why",
       server_->url("/latest.json"),
       copy_failed + ": ditto: Contents/MacOS/Kelp Studio: Input/output error",
       {"manifest", "download", "verify", "install"},
       "echo 'ditto: copying' >&2; echo 'ditto: Contents/MacOS/Kelp Studio: Input/output error' "
       ">&2; echo '  ' >&2; exit 1"},
      // The copy it was making is named as the bundle it was to become.
      {"copy tool fails naming the copy",
       server_->url("/latest.json"),
       copy_failed + ": ditto: " + installed().string() +
           "/Contents/MacOS/Kelp Studio: Input/output error",
       {"manifest", "download", "verify", "install"},
       "echo \"ditto: $2/Contents/MacOS/Kelp Studio: Input/output error\" >&2; exit 1"},
      // Named, not read as the copy tool's own absence.
      {"the copy tool's guard missing",
       server_->url("/latest.json"),
       "cannot start the copy tool's guard " + (root() / "gone/kelp-tool-guard").string() + ": " +
           test::os_error(ENOENT),
       {"manifest", "download", "verify", "install"},
       nullptr,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    settings_.tools.ditto =
        c.copy_tool ? test::make_fake_tool(root() / "ditto", root() / "ditto.log", c.copy_tool)
                    : fs::path(KELP_TEST_DITTO);
    settings_.tools.guard = c.no_guard ? root() / "gone/kelp-tool-guard" : KELP_TEST_GUARD;
    auto run = install(true);
    const std::string text = rejection(run);
    if (c.deeper_causes) {
      EXPECT_EQ(text.substr(0, c.message.size()), c.message) << text;
      EXPECT_GT(text.size(), c.message.size());
    } else {
      EXPECT_EQ(text, c.message);
    }
    EXPECT_EQ(run.stages, c.stages);
    EXPECT_FALSE(fs::exists(temp_dir()));  // whichever step failed
    EXPECT_EQ(tree(installed()), before);
    EXPECT_FALSE(fs::exists(root() / "open.log"));
  }
}

// A disk without room: found out before the download when the response announces a length,
// before anything is written when the archive says how much it holds, by the count of files
// before the copy, and by the failing writes when the archive lies; either way nothing is
// installed and the temporary folder does not stay full.
TEST_F(InstallCommand, FullDiskInstallsNothing) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());
  const fs::path small = root() / "small";
  test::SmallDisk disk(small, 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  // Room for the bytes, not for the files: the release has about 60 entries.
  const fs::path few_files = root() / "few-files";
  test::SmallDisk files_disk(few_files, 8 << 20, 30);
  ASSERT_TRUE(files_disk.mounted());
  fs::create_directories(few_files / "Apps");
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs((few_files / "Apps").c_str(), &vfs), 0);
  const auto bundle_entries = std::distance(fs::recursive_directory_iterator(source_bundle()),
                                            fs::recursive_directory_iterator());

  // A release larger than what the unpacker inflates ahead (1 MiB), so that writing begins before
  // the end of the stream; its gzip trailer states a size of 1 byte, which the check before
  // unpacking lets pass.
  const fs::path big = root() / "big" / "Kelp Studio.app";
  fs::create_directories(big.parent_path());
  fs::copy(source_bundle(), big, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  write_file(big / "Contents/Resources/large", std::string(3 << 20, 'l'));
  run_ok({KELP_MAKE_RELEASE, "--bundle", big.string(), "--version", "2.0.0", "--url",
          server_->url("/big/kelp-studio-2.0.0.tar.gz"), "--secret-key", key("release", "key"),
          "--out", (site() / "big").string()});
  std::string lying = read_file(site() / "big/kelp-studio-2.0.0.tar.gz");
  lying.replace(lying.size() - 4, 4, std::string("\x01\0\0\0", 4));
  write_file(site() / "lying.tar.gz", lying);
  // A release whose archive alone is larger than the small disk: it does not compress.
  const fs::path noise = root() / "noise" / "Kelp Studio.app";
  std::string random(400 * 1024, '\0');
  std::mt19937 generator(7);
  for (auto& c : random) c = static_cast<char>(generator());
  write_file(noise / "Contents/MacOS/Kelp Studio", random);
  run_ok({KELP_MAKE_RELEASE, "--bundle", noise.string(), "--version", "2.0.1", "--url",
          server_->url("/noise/kelp-studio-2.0.1.tar.gz"), "--secret-key", key("release", "key"),
          "--out", (site() / "noise").string()});

  // The release's archive announced as 2 TB: past the download limit, so the limit's rule
  // answers (the body ends short of the announced length), not the room on the small disk.
  json overannounced = json::parse(read_file(site() / "latest.json"));
  overannounced["platforms"]["darwin-x86_64"]["url"] = server_->url("/overannounced.tar.gz");
  write_file(site() / "overannounced.json", overannounced.dump());

  const std::string tmp = fs::canonical(small).string() + "/kelp-studio-install-" +
                          install::mark_text(install::this_run());
  const std::vector<std::string> to_install{"manifest", "download", "verify", "install"};
  // The temporary folder is a disk of its own here: it is named as both.
  const std::string in_small_temp = "not enough disk space in the temporary folder " +
                                    small.string() + " on the disk " + small.string() + ": ";
  struct Case {
    const char* name;
    std::string manifest_url;
    std::string prefix, suffix;
    std::vector<std::string> stages;
    fs::path temp = {}, apps = {};  // where they are not `small` and install_dir()
  } cases[] = {
      {"an announced length past the room",
       server_->url("/noise/latest.json"),
       in_small_temp,
       "256 KB available",
       {"manifest", "download"}},
      {"an announced length past the download limit",
       server_->url("/overannounced.json"),
       "download interrupted: request or response body error: ",
       "",
       {"manifest", "download"}},
      {"too little room", server_->url("/big/latest.json"), in_small_temp, " available",
       to_install},
      {"the disk fills while unpacking", publish("lying.json", "lying.tar.gz", "release"),
       "unpack: failed to unpack `Kelp Studio.app/",
       "` into `" + tmp + "`: Write failed: " + test::os_error(ENOSPC), to_install},
      {"too few files for the copy", server_->url("/latest.json"),
       "not enough disk space in " + (few_files / "Apps").string() + ": " +
           std::to_string(bundle_entries + 1) + " files needed, " +
           std::to_string(vfs.f_favail - 1) + " available",  // the run's lock file takes one
       "", to_install, root() / "tmp", few_files / "Apps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path temp = c.temp.empty() ? small : c.temp;
    env_.set("TMPDIR", temp.string());
    env_.set("KELP_STUDIO_INSTALLER_DIR", (c.apps.empty() ? install_dir() : c.apps).string());
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    auto run = install(false);
    const std::string text = rejection(run);
    EXPECT_TRUE(text.starts_with(c.prefix) && text.ends_with(c.suffix)) << text;
    EXPECT_EQ(run.stages, c.stages);
    EXPECT_EQ(tree(installed()), before);
    EXPECT_TRUE(fs::is_empty(few_files / "Apps"));
    EXPECT_FALSE(
        fs::exists(temp / ("kelp-studio-install-" + install::mark_text(install::this_run()))));
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// A bundle of many small files takes whole blocks for each: a disk with room for its bytes but
// not for its blocks is found out before the copy starts, and nothing lands in the install folder.
TEST_F(InstallCommand, ManySmallFilesAreRefusedBeforeTheCopy) {
  const fs::path small = root() / "small";
  test::SmallDisk disk(small, 1536 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path apps = small / "Apps";
  fs::create_directories(apps);
  const fs::path many = root() / "many" / "Kelp Studio.app";
  fs::create_directories(many.parent_path());
  fs::copy(source_bundle(), many, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (int i = 0; i < 400; ++i)
    write_file(many / "Contents/Resources/many" / ("s" + std::to_string(i)), std::string(100, 's'));
  run_ok({KELP_MAKE_RELEASE, "--bundle", many.string(), "--version", "2.0.2", "--url",
          server_->url("/many/kelp-studio-2.0.2.tar.gz"), "--secret-key", key("release", "key"),
          "--out", (site() / "many").string()});
  std::uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(many))
    if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size();
  ASSERT_LT(bytes, 1024 * 1024u) << "the bytes alone must fit";

  env_.set("KELP_STUDIO_INSTALLER_DIR", apps.string());
  env_.set("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/many/latest.json"));
  auto run = install(false);
  const std::string text = rejection(run);
  const std::string prefix = "not enough disk space in " + apps.string() + ": ";
  EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(" needed, 1.5 MB available")) << text;
  EXPECT_EQ(run.stages, (std::vector<std::string>{"manifest", "download", "verify", "install"}));
  EXPECT_TRUE(fs::is_empty(apps));
  EXPECT_FALSE(fs::exists(temp_dir()));
}

// With a team ID configured, the copy's code signature decides before the swap: the tool's last
// word, or its exit, fails the install, the installed bundle untouched and the copy removed.
TEST_F(InstallCommand, CodeSignatureIsCheckedBeforeTheSwap) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const fs::path log = root() / "codesign.log";
  const fs::path staging =
      install_dir() / (".Kelp Studio.app.installing-" + install::mark_text(install::this_run()));
  settings_.tools.codesign = KELP_TEST_CODESIGN;
  env_.set("KELP_CODESIGN_LOG", log.string());
  struct Case {
    const char* name;
    std::string team;
    std::string stderr_text, exit_status, signal;
    std::string message;  // empty: installed
  } cases[] = {
      {"passes", "ABCDE12345", "", "", "", ""},
      // The staged copy is named as the bundle it is to become, never by its staging name.
      {"fails with a message", "ABCDE12345",
       "checking\n" + staging.string() + ": a sealed resource is missing or invalid\n  \n", "1", "",
       "code signature check failed: " + installed().string() +
           ": a sealed resource is missing or invalid"},
      {"fails in a part of the bundle", "ABCDE12345",
       "In subcomponent: " + (staging / "Contents/Frameworks/K.framework").string() + "\n", "1", "",
       "code signature check failed: In subcomponent: " +
           (installed() / "Contents/Frameworks/K.framework").string()},
      {"fails silently", "ABCDE12345", "", "3", "", "code signature check failed: exit status 3"},
      {"killed", "ABCDE12345", "", "", "KILL", "code signature check failed: ended by signal 9"},
      {"no team ID: never started", "", "", "1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.signing_team_id = c.team;
    env_.set("KELP_CODESIGN_STDERR", c.stderr_text);
    env_.set("KELP_CODESIGN_EXIT", c.exit_status);
    env_.set("KELP_CODESIGN_SIGNAL", c.signal);
    // Gone when the new copy takes the bundle's place, kept when it does not.
    write_file(installed() / "Contents/Resources/left-behind", "x");
    const auto before = tree(installed());
    auto run = install(false);
    // The page is told when the check begins and when it has ended.
    std::vector<std::string> stages{"manifest", "download", "verify", "install"};
    if (!c.team.empty()) stages.push_back("code_signature");
    if (c.message.empty()) {
      EXPECT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
      EXPECT_EQ(tree(installed()), tree(source_bundle()));
      if (!c.team.empty()) stages.push_back("install");
      stages.push_back("done");
    } else {
      EXPECT_EQ(rejection(run), c.message);
      EXPECT_EQ(tree(installed()), before);
    }
    EXPECT_EQ(run.stages, stages);
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
    const std::vector<std::string> called{
        test::bracketed({"--verify", "--deep", "--strict", "-R",
                         "=anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"",
                         staging.string()})};
    EXPECT_EQ(test::logged_calls(log), c.team.empty() ? std::vector<std::string>{} : called);
    fs::remove(log);
  }
}

// A release of many files: the unpacking tells the bytes of the tar stream it has unpacked
// against the archive's stated size, from 0 up to that size without going back and about once per
// inflated mebibyte; the copy then tells the bytes of the bundle's files it holds, read while a
// slow copy tool runs, up to all of them; the plain "install" event comes first for a page that
// knows no steps.
TEST_F(InstallCommand, TheInstallStageTellsItsUnpackingAndCopy) {
  const fs::path app = root() / "many" / "Kelp Studio.app";
  fs::create_directories(app.parent_path());
  fs::copy(source_bundle(), app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::mt19937 generator(11);
  constexpr int FILES = 3000;
  for (int i = 0; i < FILES; ++i) {
    std::string body(1024 + generator() % 4096, '\0');
    for (auto& c : body) c = static_cast<char>('a' + generator() % 16);  // compresses about half
    write_file(
        app / "Contents/Resources" / ("g" + std::to_string(i % 30)) / ("f" + std::to_string(i)),
        body);
  }
  const fs::path out = site() / ("many-" + std::to_string(::getpid()));
  run_ok({KELP_MAKE_RELEASE, "--bundle", app.string(), "--version", "3.0.0", "--url",
          server_->url("/" + out.filename().string() + "/kelp-studio-3.0.0.tar.gz"), "--secret-key",
          key("release", "key"), "--out", out.string()});
  const std::string archive = read_file(out / "kelp-studio-3.0.0.tar.gz");
  const auto stated = install::gzip_stated_size(
      {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  ASSERT_TRUE(stated);
  env_.set("KELP_STUDIO_INSTALLER_MANIFEST",
           server_->url("/" + out.filename().string() + "/latest.json"));
  // A copy tool that copies one folder of thirty, pauses, then copies the rest.
  settings_.tools.ditto = test::make_fake_tool(
      root() / "ditto", root() / "ditto.log",
      "mkdir -p \"$2/Contents/Resources\" && cp -a \"$1/Contents/Resources/g1\" "
      "\"$2/Contents/Resources/\" && sleep 0.8 && cp -a \"$1/.\" \"$2\"");
  std::uint64_t file_bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(app))
    if (e.is_regular_file() && !e.is_symlink()) file_bytes += e.file_size();

  auto run = install(false);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  EXPECT_EQ(run.stages,
            (std::vector<std::string>{"manifest", "download", "verify", "install", "done"}));
  std::vector<json> install_events;
  for (const auto& e : run.events)
    if (e["stage"] == "install") install_events.push_back(e);
  ASSERT_GE(install_events.size(), 4u);
  EXPECT_EQ(install_events.front(), json::parse(R"({"stage":"install","done":0,"total":0})"));
  EXPECT_EQ(install_events[1],
            json({{"stage", "install"}, {"done", 0}, {"total", *stated}, {"step", "unpack"}}));
  std::uint64_t previous = 0;
  std::size_t unpack_events = 0;
  std::size_t at = 1;
  for (; at < install_events.size() && install_events[at]["step"] == "unpack";
       ++at, ++unpack_events) {
    const auto& e = install_events[at];
    EXPECT_EQ(e["total"], *stated);
    EXPECT_GE(e["done"].get<std::uint64_t>(), previous);
    previous = e["done"];
  }
  EXPECT_EQ(previous, *stated) << "the count ends at the stated size";
  // About one per inflated mebibyte (the first block is 64 KiB), and more than one.
  EXPECT_GT(unpack_events, 2u);
  EXPECT_LE(unpack_events, *stated / (1 << 20) + 4);
  ASSERT_LT(at, install_events.size());
  EXPECT_EQ(install_events[at],
            json({{"stage", "install"}, {"done", 0}, {"total", file_bytes}, {"step", "copy"}}));
  std::vector<std::uint64_t> copied;
  for (; at < install_events.size(); ++at) {
    EXPECT_EQ(install_events[at]["step"], "copy");
    EXPECT_EQ(install_events[at]["total"], file_bytes);
    copied.push_back(install_events[at]["done"]);
  }
  EXPECT_TRUE(std::is_sorted(copied.begin(), copied.end()));
  EXPECT_EQ(copied.back(), file_bytes) << "all of it once the tool has succeeded";
  EXPECT_TRUE(std::any_of(copied.begin(), copied.end(), [&](std::uint64_t b) {
    return b > 0 && b < file_bytes / 2;
  })) << "a count while the tool ran";
  EXPECT_EQ(
      std::distance(fs::recursive_directory_iterator(installed()),
                    fs::recursive_directory_iterator()),
      std::distance(fs::recursive_directory_iterator(app), fs::recursive_directory_iterator()));
}

// A folder that cannot be made fails before the download, naming the folder.
TEST_F(InstallCommand, UnwritableFolderFailsBeforeTheDownload) {
  write_file(root() / "file", "not a folder");
  env_.set("KELP_STUDIO_INSTALLER_DIR", (root() / "file/Apps").string());
  auto run = install(false);
  EXPECT_EQ(rejection(run), "cannot create the install folder " + (root() / "file/Apps").string() +
                                ": " + test::os_error(ENOTDIR));
  EXPECT_EQ(run.stages, (std::vector<std::string>{"manifest", "download"}));
}

// Waits up to 20 s for `ready`; false when it never held.
bool eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double InstallCommand::cancel_and_time() {
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_now("cancel_install"), "true");
  EXPECT_EQ(pending_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return seconds_since(asked);
}

// Cancel while the manifest's server says nothing (the run ends within 0.5 s), while the archive
// arrives and while the copy tool runs (one that ends on SIGTERM, one that has to be killed;
// within 3 s): the run ends with the cancelled text, the installed bundle as it was, nothing
// staged, no temporary folder, and nothing of the copy tool left running.
TEST_F(InstallCommand, CancelStopsTheRunAndLeavesNothing) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());
  json stalled = json::parse(read_file(site() / "latest.json"));
  stalled["platforms"]["darwin-x86_64"]["url"] = server_->url("/stalled.tar.gz");
  write_file(site() / "stalled.json", stalled.dump());
  // The copy stand-in notes its process id, starts filling the staging folder and hangs.
  const fs::path pid_file = root() / "copy.pid";
  const std::string slow_copy =
      "echo $$ > '" + pid_file.string() +
      "'; mkdir -p \"$2\"; echo partial > \"$2/partial\"; sleep 60 & wait";
  struct Case {
    const char* name;
    std::string manifest_url;
    std::string copy_body;  // the copy stand-in's script, or none for the real one
    double limit = 3.0;     // seconds from cancel_install to the run's end
  } cases[] = {
      {"during the manifest request", server_->url("/quiet.json"), "", 0.5},
      {"during the download", server_->url("/stalled.json"), ""},
      {"during the copy", server_->url("/latest.json"), slow_copy},
      {"during a copy that ignores SIGTERM", server_->url("/latest.json"),
       "trap '' TERM; " + slow_copy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    settings_.tools.ditto =
        c.copy_body.empty()
            ? fs::path(KELP_TEST_DITTO)
            : test::make_fake_tool(root() / "ditto", root() / "ditto.log", c.copy_body);
    double took = 0;
    auto run = install(false, [&](RecordingEmitter& events) {
      const bool at_manifest = c.limit < 1;
      ASSERT_TRUE(eventually([&] {
        if (!c.copy_body.empty())
          return fs::exists(install::staging_path(install_dir(), install::this_run()) / "partial");
        for (const auto& e : events.events()) {
          const auto event = json::parse(e.payload);
          if (at_manifest && event["stage"] == "manifest") return true;
          if (event["stage"] == "download" && event["done"] != 0) return true;
        }
        return false;
      }));
      // The manifest event goes out just before the request: give it time to be sent.
      if (at_manifest) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      took = cancel_and_time();
    });
    EXPECT_EQ(rejection(run), "installation cancelled");
    EXPECT_LT(took, c.limit);
    std::fprintf(stderr, "cancel %s: the run ended %.2f s after cancel_install\n", c.name, took);
    EXPECT_EQ(tree(installed()), before);
    EXPECT_EQ(fs::directory_iterator(install_dir())->path().filename(), "Kelp Studio.app");
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
    if (!c.copy_body.empty()) {
      // The tool and the sleep it started: nothing of its process group runs.
      EXPECT_EQ(test::running_in_group(std::stoi(read_file(pid_file))), std::vector<pid_t>{});
    }
  }
  EXPECT_EQ(answer_now("cancel_install"), "false");  // nothing runs any more
}

// Cancel is answered as soon as the stop is taken, however long the clean-up then takes (a hung
// code-signature check and a copy tool, each ignoring SIGTERM, so that only the SIGKILL after the
// grace ends them); an Install pressed meanwhile waits for that clean-up, then installs, instead
// of meeting the stopped run's lock, and what the stopped run sends while it winds down is not
// shown as the new run's.
TEST_F(InstallCommand, CancelAnswersAtOnceAndAnInstallMeanwhileWaits) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const fs::path pid_file = root() / "tool.pid";
  const std::string hang = "trap '' TERM; echo $$ > '" + pid_file.string() + "'; ";
  const fs::path staging = install::staging_path(install_dir(), install::this_run());
  struct Case {
    const char* name;
    bool code_signature;  // the hung tool is the code-signature check, else the copy tool
  } cases[] = {{"a hung code-signature check", true}, {"a copy tool that hangs", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    settings_.signing_team_id = c.code_signature ? "ABCDE12345" : "";
    settings_.tools.codesign = test::make_fake_tool(root() / "codesign", root() / "codesign.log",
                                                    hang + "sleep 60 & wait");
    settings_.tools.ditto = c.code_signature
                                ? fs::path(KELP_TEST_DITTO)
                                : test::make_fake_tool(root() / "ditto", root() / "ditto.log",
                                                       hang + "mkdir -p \"$2\"; sleep 60 & wait");
    double answered = -1, waited = -1;
    std::size_t tool_left = 1;
    bool leftovers = true;
    Run second;
    auto first = install(false, [&](RecordingEmitter& events) {
      ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::file_size(pid_file, ec) > 0 && !ec;
      }));
      const pid_t tool = std::stoi(read_file(pid_file));
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(answer_now("cancel_install"), "true");
      EXPECT_EQ(pending_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      answered = seconds_since(asked);
      const std::size_t sent = events.events().size();
      // Pressed now, with tools that work.
      settings_.signing_team_id = "";
      settings_.tools.ditto = KELP_TEST_DITTO;
      second = install(false, {}, [&](const json&) {
        if (waited >= 0) return;
        waited = seconds_since(asked);
        tool_left = test::running_in_group(tool).size();
        leftovers = fs::exists(staging) || fs::exists(temp_dir());
      });
      EXPECT_EQ(events.events().size(), sent) << "the stopped run went on sending";
    });
    EXPECT_EQ(rejection(first), "installation cancelled");
    EXPECT_LT(answered, 0.5);
    EXPECT_EQ(second.outcome.json, installed_with(false));
    EXPECT_EQ(second.stages.front(), "manifest");
    // Its first event came once the stopped run had cleaned up: the tool's group killed after
    // its grace, the staged copy and the temporary folder gone.
    EXPECT_GT(waited, std::chrono::duration<double>(kelp::STOP_GRACE).count() - 0.5);
    EXPECT_LT(waited, 10.0);
    EXPECT_EQ(tool_left, 0u);
    EXPECT_FALSE(leftovers);
    std::fprintf(stderr,
                 "cancel with %s: answered after %.3f s, the next install began after %.2f s\n",
                 c.name, answered, waited);
  }
}

// A Kelp Studio running from the installed bundle (a stand-in executable inside it) is found by
// release_info and asked to quit before the swap, and the run waits for it with no time limit
// (on a Mac it may be asking about unsaved work): one that quits at once or only after the 15 s
// the run once allowed lets the update through; a Cancel during the wait leaves the installed
// bundle as it was.
TEST_F(InstallCommand, RunningKelpStudioIsWaitedFor) {
  struct Case {
    const char* name;
    const char* program;  // copied into the bundle and started from there
    std::vector<std::string> args;
    bool cancel;  // pressed during the wait, else the app quits by itself
  } cases[] = {
      {"quits when asked", "/bin/sleep", {"60"}, false},
      {"quits after 17 s", "/bin/sh", {"-c", "trap '' TERM; sleep 17"}, false},
      {"cancelled during the wait",
       "/bin/sh",
       {"-c", "trap '' TERM; while :; do sleep 0.1; done"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(install(false).outcome.kind, "resolve");
    const fs::path stand_in = installed() / "Contents/MacOS/kelp-stand-in";
    fs::copy_file(c.program, stand_in);
    const auto before = tree(installed());
    EXPECT_NE(answer_now("release_info").find("\"running\":false"), std::string::npos);
    std::vector<std::string> argv{stand_in.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const pid_t app = test::spawn_child(argv);
    EXPECT_NE(answer_now("release_info").find("\"running\":true"), std::string::npos);

    const auto started = std::chrono::steady_clock::now();
    auto run = install(false, [&](RecordingEmitter& events) {
      if (!c.cancel) return;
      ASSERT_TRUE(eventually([&] {
        for (const auto& e : events.events())
          if (json::parse(e.payload)["stage"] == "quit") return true;
        return false;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      EXPECT_EQ(answer_now("cancel_install"), "true");
    });
    std::fprintf(stderr, "quit wait, %s: the run answered after %.1f s\n", c.name,
                 seconds_since(started));
    if (!c.cancel) {
      ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
      EXPECT_EQ(run.outcome.json, installed_with(false, false, true));
      // "install" again once the app has gone: the swap runs.
      EXPECT_EQ(run.stages, (std::vector<std::string>{"manifest", "download", "verify", "install",
                                                      "quit", "install", "done"}));
      EXPECT_EQ(tree(installed()), tree(source_bundle()));
      test::wait_child(app);
    } else {
      EXPECT_EQ(rejection(run), "installation cancelled");
      EXPECT_EQ(run.stages,
                (std::vector<std::string>{"manifest", "download", "verify", "install", "quit"}));
      EXPECT_EQ(tree(installed()), before);
      // The app was asked and may still go: the ready screen's wait for it answers once it has.
      ThreadPoolRunner runner(1);
      auto responder = std::make_shared<RecordingResponder>();
      auto watched = responder->settled();
      EXPECT_TRUE(handle_command(std::make_shared<const Settings>(settings_), runs_, checks_,
                                 runner, {"wait_app_closed", json::object(), responder, nullptr}));
      EXPECT_EQ(watched.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      const auto killed = std::chrono::steady_clock::now();
      ::kill(app, SIGKILL);
      test::wait_child(app);
      ASSERT_EQ(watched.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      EXPECT_EQ(watched.get().json, "true");
      EXPECT_LT(seconds_since(killed), 0.5);
      EXPECT_EQ(answer_now("wait_app_closed"), "true");  // none runs: at once
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
  }
  // Without a running app, nothing was closed for the update.
  EXPECT_EQ(install(false).outcome.json, installed_with(false));
}

// A Cancel that comes after the swap has begun cannot stop the install; it is said in the
// answer, and the app is not started although the run was asked to.
TEST_F(InstallCommand, CancelTooLateKeepsTheAppClosed) {
  const fs::path xattr_log = root() / "xattr.log";
  // The quarantine step runs after the swap: it waits there a moment.
  settings_.tools.xattr = test::make_fake_tool(root() / "xattr", xattr_log, "sleep 1");
  auto run = install(true, [&](RecordingEmitter&) {
    ASSERT_TRUE(eventually([&] { return fs::exists(xattr_log); }));
    EXPECT_EQ(answer_now("cancel_install"), "false");
  });
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  EXPECT_EQ(run.outcome.json, installed_with(false, true));
  EXPECT_EQ(run.stages.back(), "done");
  EXPECT_EQ(tree(installed()), tree(source_bundle()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(root() / "open.log"));
}

// A signed archive whose bundle is not an app is never swapped in: the installed bundle stays
// byte for byte, the staged copy is removed, and the answer names what is missing.
TEST_F(InstallCommand, OnlyACompleteAppIsSwappedIn) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());
  const auto plist_with = [](std::map<std::string, std::string> keys) {
    return test::info_plist(keys);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle)> spoil;
    std::string missing;
  } cases[] = {
      {"no Info.plist", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); },
       "no readable Contents/Info.plist"},
      {"an empty bundle folder",
       [](const fs::path& b) {
         fs::remove_all(b);
         fs::create_directories(b);
       },
       "no readable Contents/Info.plist"},
      {"no version in the property list",
       [&](const fs::path& b) {
         write_file(b / "Contents/Info.plist", plist_with({{"CFBundleExecutable", "Kelp Studio"}}));
       },
       "no version (CFBundleShortVersionString) in Contents/Info.plist"},
      {"no executable", [](const fs::path& b) { fs::remove_all(b / "Contents/MacOS"); },
       "no executable Contents/MacOS/Kelp Studio"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "broken" + std::to_string(n++);
    const fs::path bundle = root() / name / "Kelp Studio.app";
    fs::create_directories(bundle.parent_path());
    fs::copy(source_bundle(), bundle,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    c.spoil(bundle);
    run_ok({KELP_MAKE_RELEASE, "--bundle", bundle.string(), "--version", "2.0.0", "--url",
            server_->url("/" + name + "/kelp-studio-2.0.0.tar.gz"), "--secret-key",
            key("release", "key"), "--out", (site() / name).string()});
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/" + name + "/latest.json"));
    auto run = install(true);
    EXPECT_EQ(rejection(run), "the downloaded Kelp Studio.app is not a complete app: " + c.missing);
    EXPECT_EQ(run.stages, (std::vector<std::string>{"manifest", "download", "verify", "install"}));
    EXPECT_EQ(tree(installed()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
    EXPECT_FALSE(fs::exists(root() / "open.log"));
  }
}

// A code-signature check that hangs is ended by Cancel at once and by its time limit, and
// nothing of it or of the run is left.
TEST_F(InstallCommand, HangingCodeSignatureCheckEnds) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());
  const fs::path pid_file = root() / "codesign.pid";
  settings_.signing_team_id = "ABCDE12345";
  settings_.tools.codesign =
      test::make_fake_tool(root() / "codesign", root() / "codesign.log",
                           "echo $$ > '" + pid_file.string() + "'; sleep 60 & wait");
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool cancel;
    std::string message;
  } cases[] = {
      {"cancelled", std::chrono::minutes(10), true, "installation cancelled"},
      {"past its time limit", std::chrono::milliseconds(800), false,
       "code signature check took too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.code_signature_limit = c.limit;
    fs::remove(pid_file);
    double took = 0;
    auto run = install(false, [&](RecordingEmitter&) {
      ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
      if (!c.cancel) return;
      took = cancel_and_time();
    });
    EXPECT_EQ(rejection(run), c.message);
    if (c.cancel) {
      EXPECT_LT(took, 1.0);
      std::fprintf(stderr, "hanging code-signature check: the run ended %.2f s after cancel\n",
                   took);
    }
    EXPECT_EQ(tree(installed()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
    EXPECT_EQ(test::running_in_group(std::stoi(read_file(pid_file))), std::vector<pid_t>{});
  }
}

// While one run installs, a second one aimed at the same folder is refused before it downloads;
// once the first has ended, the folder is free again.
TEST_F(InstallCommand, OneInstallAtATimePerFolder) {
  const fs::path pid_file = root() / "copy.pid";
  settings_.tools.ditto =
      test::make_fake_tool(root() / "ditto", root() / "ditto.log",
                           "echo $$ > '" + pid_file.string() + "'; sleep 60 & wait");
  auto first = install(false, [&](RecordingEmitter&) {
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
    const auto started = std::chrono::steady_clock::now();
    auto second = install(false);
    EXPECT_LT(seconds_since(started), 1.0);
    EXPECT_EQ(rejection(second), "another installation of Kelp Studio is running in " +
                                     install_dir().string() + "; try again when it has finished");
    EXPECT_EQ(second.stages, (std::vector<std::string>{"manifest", "download"}));
    EXPECT_EQ(answer_now("cancel_install"), "true");
  });
  EXPECT_EQ(rejection(first), "installation cancelled");
  settings_.tools.ditto = KELP_TEST_DITTO;
  auto after = install(false);
  EXPECT_EQ(after.outcome.json, installed_with(false));
}

// Cancel while the archive is unpacked and while a running Kelp Studio is waited for: the run
// ends within 3 s with the cancelled text, the installed bundle as it was, nothing staged and no
// temporary folder. The quit request is a signal here (an Apple event on a Mac) and cannot be
// taken back: an app that ignored it is still running, and nothing harder was sent to it.
TEST_F(InstallCommand, CancelWhileUnpackingOrWaitingForTheAppToQuit) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const fs::path stand_in = installed() / "Contents/MacOS/kelp-stand-in";
  fs::copy_file("/bin/sh", stand_in);
  const auto before = tree(installed());
  // A release of many small files, so that the unpacking is still under way when it is cancelled.
  const fs::path many = root() / "many";
  fs::create_directories(many);
  fs::copy(source_bundle(), many / "Kelp Studio.app",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (int i = 0; i < 10000; ++i)
    write_file(many / "Kelp Studio.app/Contents/Resources/many" / std::to_string(i), "m");
  run_ok({"/bin/sh", "-c",
          "cd '" + many.string() + "' && tar -czf '" + site().string() +
              "/many.tar.gz' 'Kelp Studio.app'"});
  const std::string many_url = publish("many.json", "many.tar.gz", "release");
  const fs::path copy_log = root() / "ditto.log";
  settings_.tools.ditto =
      test::make_fake_tool(root() / "ditto", copy_log, "exec '" KELP_TEST_DITTO "' \"$1\" \"$2\"");

  struct Case {
    const char* name;
    std::string manifest_url;
    std::function<bool(RecordingEmitter&)> under_way;
    bool copied;  // the copy tool ran before the cancel
  } cases[] = {
      {"while unpacking", many_url,
       [&](RecordingEmitter&) {
         return fs::exists(temp_dir() / "Kelp Studio.app/Contents/Resources/many");
       },
       false},
      {"while waiting for the app to quit", server_->url("/latest.json"),
       [&](RecordingEmitter& events) {
         for (const auto& e : events.events())
           if (json::parse(e.payload)["stage"] == "quit") return true;
         return false;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(copy_log);
    env_.set("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    const pid_t app =
        test::spawn_child({stand_in.string(), "-c", "trap '' TERM; while :; do sleep 0.1; done"});
    double took = 0;
    auto run = install(false, [&](RecordingEmitter& events) {
      ASSERT_TRUE(eventually([&] { return c.under_way(events); }));
      took = cancel_and_time();
    });
    EXPECT_EQ(rejection(run), "installation cancelled");
    EXPECT_LT(took, 3.0);
    std::fprintf(stderr, "cancel %s: the run ended %.2f s after cancel_install\n", c.name, took);
    EXPECT_EQ(test::logged_calls(copy_log).size(), c.copied ? 1u : 0u);
    EXPECT_EQ(tree(installed()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(temp_dir()));
    EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0);  // asked, not forced
    ::kill(app, SIGKILL);
    test::wait_child(app);
  }
}

// The install folder is resolved once, before the download: what the variable or the system
// folder's probe would answer after that (changed here while the first piece arrives) moves
// nothing. The copy, the swap, the quarantine tool and the launch all keep to the first answer.
TEST_F(InstallCommand, RunKeepsToTheFolderItResolved) {
  const fs::path system_apps = root() / "System Applications";
  const fs::path home = root() / "home";
  settings_.system_applications_dir = system_apps;
  env_.set("HOME", home.string());
  struct Case {
    const char* name;
    bool variable;  // KELP_STUDIO_INSTALLER_DIR set at the start
    fs::path resolved, later;
    std::function<void()> change;
  } cases[] = {
      {"the variable names another folder", true, install_dir(), root() / "Other",
       [&] { env_.set("KELP_STUDIO_INSTALLER_DIR", (root() / "Other").string()); }},
      {"the system folder stops taking the probe", false, system_apps, home / "Applications",
       // A folder in the place of this process's probe: making it fails from now on.
       [&] {
         fs::create_directory(
             system_apps / (".kelp-studio-write-test-" + install::mark_text(install::this_run())));
       }},
  };
  settings_.tools.xattr = test::make_fake_tool(root() / "xattr", root() / "xattr.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(system_apps);
    if (c.variable) {
      env_.set("KELP_STUDIO_INSTALLER_DIR", install_dir().string());
    } else {
      env_.unset("KELP_STUDIO_INSTALLER_DIR");
    }
    bool changed = false;
    auto run = install(true, {}, [&](const json& event) {
      // The first piece: the stage's opening event (nothing counted) comes before the folder
      // is resolved.
      if (event["stage"] == "download" && event["done"] != 0 && !changed) {
        c.change();
        changed = true;
      }
    });
    ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
    ASSERT_TRUE(changed);
    EXPECT_EQ(release::resolve_install_dir(settings_, install::mark_text(install::this_run())),
              c.later);  // what a fresh look would say
    EXPECT_EQ(tree(c.resolved / "Kelp Studio.app"), tree(source_bundle()));
    EXPECT_FALSE(fs::exists(c.later));
    std::vector<std::string> opened;
    for (int i = 0; i < 500 && (opened = test::logged_calls(root() / "open.log")).empty(); ++i)
      ::usleep(10000);
    EXPECT_EQ(opened,
              std::vector<std::string>{"[" + (c.resolved / "Kelp Studio.app").string() + "]"});
    EXPECT_EQ(test::logged_calls(root() / "xattr.log"),
              std::vector<std::string>{test::bracketed(
                  {"-dr", "com.apple.quarantine", (c.resolved / "Kelp Studio.app").string()})});
    fs::remove(root() / "open.log");
    fs::remove(root() / "xattr.log");
  }
}

#if defined(__linux__)
// Counts the write probes made in folders: files created there under the probe's name.
class ProbeCounter {
 public:
  explicit ProbeCounter(const std::vector<fs::path>& dirs)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& dir : dirs) {
      if (::inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) ADD_FAILURE() << dir;
    }
  }
  ~ProbeCounter() { ::close(fd_); }
  // The probes made since the last call.
  int count() {
    int probes = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        const std::string_view name = event->len > 0 ? event->name : "";
        if (name.starts_with(".kelp-studio-write-test")) {
          ++probes;
          // Each with the run's mark, so that a killed run's is known for a leftover.
          EXPECT_EQ(name, ".kelp-studio-write-test-" + install::mark_text(install::this_run()));
        }
        p += sizeof(inotify_event) + event->len;
      }
    }
    return probes;
  }

 private:
  int fd_;
};

// One write probe per install run and at most one per release_info, wherever the folder is
// resolved to: the resolution's own probe, where it makes one, also tells that the folder can
// be written.
TEST_F(InstallCommand, OneWriteProbePerRun) {
  const fs::path system_apps = root() / "System Applications";
  const fs::path home_apps = root() / "home/Applications";
  fs::create_directories(system_apps);
  fs::create_directories(home_apps);
  fs::create_directories(install_dir());
  env_.set("HOME", (root() / "home").string());
  struct Case {
    const char* name;
    bool variable;        // KELP_STUDIO_INSTALLER_DIR names install_dir()
    fs::path system_dir;  // settings.system_applications_dir
    fs::path installed_in;
    int release_info_probes;
  } cases[] = {
      {"the variable", true, system_apps, install_dir(), 0},
      {"the system folder", false, system_apps, system_apps, 1},
      {"the fallback", false, root() / "no-such-folder", home_apps, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.system_applications_dir = c.system_dir;
    if (c.variable) {
      env_.set("KELP_STUDIO_INSTALLER_DIR", install_dir().string());
    } else {
      env_.unset("KELP_STUDIO_INSTALLER_DIR");
    }
    ProbeCounter probes({system_apps, home_apps, install_dir()});
    auto run = install(false);
    ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
    EXPECT_TRUE(fs::exists(c.installed_in / "Kelp Studio.app"));
    EXPECT_EQ(probes.count(), 1);
    const std::string info = answer_now("release_info");
    EXPECT_NE(info.find("\"install_dir\":" + json(c.installed_in.string()).dump()),
              std::string::npos)
        << info;
    EXPECT_EQ(probes.count(), c.release_info_probes);
  }
}
#endif

}  // namespace
}  // namespace kelp
