// The install command end to end through handle_command: a release published with
// scripts/make-release and signed by minisign, served on loopback, installed with the real
// Linux copy and quarantine stand-ins into a temporary install folder.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../unit/fake_tool.hpp"
#include "app/command_handler.hpp"
#include "core/task_runtime.hpp"
#include "install/signature.hpp"
#include "recording_shell.hpp"
#include "server_process.hpp"
#include "small_disk.hpp"

namespace kelp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::ServerProcess;
using test::TempDir;

using Outcome = test::Settled;
using test::RecordingEmitter;
using test::RecordingResponder;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

void write_file(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

void run_ok(const std::vector<std::string>& argv) {
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = test::spawn_child(argv, quiet);
  ::close(quiet);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << argv[1];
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

class InstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"release", "other"}) {
      run_ok({KELP_MINISIGN, "-G", "-W", "-p", key(name, "pub"), "-s", key(name, "key")});
    }
    // A bundle as a build folder would hold it, under a name of its own.
    const fs::path app = source_bundle();
    write_file(app / "Contents/MacOS/Kelp Studio", "#!/bin/sh\necho kelp\n");
    fs::permissions(app / "Contents/MacOS/Kelp Studio", fs::perms(0755));
    write_file(app / "Contents/Info.plist", "<plist/>");
    write_file(app / "Contents/Frameworks/Kelp.framework/Versions/A/Kelp",
               std::string(300000, 'k'));
    fs::create_directory_symlink("A", app / "Contents/Frameworks/Kelp.framework/Versions/Current");
    fs::create_symlink("Versions/Current/Kelp", app / "Contents/Frameworks/Kelp.framework/Kelp");
    for (int i = 0; i < 50; ++i)
      write_file(app / "Contents/Resources" / ("r" + std::to_string(i)), "resource");

    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{"--files", site().string()});
    run_ok({KELP_MAKE_RELEASE, "--bundle", app.string(), "--version", "1.2.3", "--notes", "Notes.",
            "--url", server_->url("/kelp-studio-1.2.3.tar.gz"), "--secret-key",
            key("release", "key"), "--out", site().string()});
    archive_ = read_file(site() / "kelp-studio-1.2.3.tar.gz");

    settings_.public_key = base64(read_file(key("release", "pub")));
    settings_.tools.ditto = KELP_TEST_DITTO;
    settings_.tools.xattr = KELP_TEST_XATTR;
    settings_.tools.open = test::make_fake_tool(root() / "open", root() / "open.log");
    set_env("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/latest.json"));
    set_env("KELP_STUDIO_INSTALLER_DIR", install_dir().string());
    set_env("TMPDIR", (root() / "tmp").string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set_env(const std::string& name, const std::string& value) {
    if (!saved_env_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  fs::path root() const { return dir_.path(); }
  fs::path site() const { return root() / "site"; }
  fs::path source_bundle() const { return root() / "build" / "Kelp Studio (build 77).app"; }
  fs::path install_dir() const { return root() / "Apps"; }
  fs::path installed() const { return install_dir() / "Kelp Studio.app"; }
  fs::path temp_dir() const {
    return root() / "tmp" / ("kelp-studio-install-" + std::to_string(::getpid()));
  }
  std::string key(const std::string& name, const std::string& ext) const {
    return (root() / (name + "." + ext)).string();
  }

  // A manifest in the site whose darwin-x86_64 entry names `archive_path` signed by `signer`.
  std::string publish(const std::string& name, const std::string& archive_path,
                      const std::string& signer) {
    const fs::path archive = site() / archive_path;
    run_ok({KELP_MINISIGN, "-S", "-s", key(signer, "key"), "-m", archive.string(), "-x",
            archive.string() + ".sig"});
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

  Run install(bool launch) {
    ThreadPoolRunner runner(2);
    auto responder = std::make_shared<RecordingResponder>();
    auto emitter = std::make_shared<RecordingEmitter>();
    auto outcome = responder->settled();
    EXPECT_TRUE(handle_command(std::make_shared<const Settings>(settings_), runner,
                               {"install", {{"launch", launch}}, responder, emitter}));
    Run run{outcome.get(), {}, {}};
    for (const auto& [name, p] : emitter->events()) {
      EXPECT_EQ(name, "install://progress");
      auto event = json::parse(p);
      // Compact, in this member order, integers only.
      EXPECT_EQ(p, "{\"stage\":" + event["stage"].dump() + ",\"done\":" + event["done"].dump() +
                       ",\"total\":" + event["total"].dump() + "}");
      const std::string stage = event["stage"];
      if (run.stages.empty() || stage != "download" || run.stages.back() != "download")
        run.stages.push_back(stage);
      run.events.push_back(std::move(event));
    }
    return run;
  }

  static std::string rejection(const Run& run) {
    EXPECT_EQ(run.outcome.kind, "reject");
    return json::parse(run.outcome.json).get<std::string>();
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::string archive_;
  Settings settings_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

TEST_F(InstallCommand, InstallsUpdatesAndLaunches) {
  auto run = install(false);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  EXPECT_EQ(run.outcome.json, "null");
  EXPECT_EQ(run.stages,
            (std::vector<std::string>{"manifest", "download", "verify", "install", "done"}));
  std::uint64_t previous = 0;
  for (const auto& e : run.events) {
    if (e["stage"] != "download") {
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
  EXPECT_EQ(tree(installed()), tree(source_bundle()));
  std::vector<std::string> opened;
  for (int i = 0; i < 500 && (opened = test::logged_calls(root() / "open.log")).empty(); ++i)
    ::usleep(10000);
  EXPECT_EQ(opened, std::vector<std::string>{"[" + installed().string() + "]"});
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir()), fs::directory_iterator()), 1);
}

TEST_F(InstallCommand, ChunkedArchiveReportsNoTotal) {
  json routes = {
      {"/chunked.tar.gz",
       {{"body_file", (site() / "kelp-studio-1.2.3.tar.gz").string()}, {"chunked", true}}}};
  ServerProcess chunked({"--routes", routes.dump()});
  json manifest = json::parse(read_file(site() / "latest.json"));
  manifest["platforms"]["darwin-x86_64"]["url"] = chunked.url("/chunked.tar.gz");
  write_file(site() / "chunked.json", manifest.dump());
  set_env("KELP_STUDIO_INSTALLER_MANIFEST", server_->url("/chunked.json"));
  auto run = install(false);
  ASSERT_EQ(run.outcome.kind, "resolve") << run.outcome.json;
  for (const auto& e : run.events) EXPECT_EQ(e["total"], 0);
  EXPECT_EQ(run.events[run.events.size() - 4]["done"], archive_.size());
}

TEST_F(InstallCommand, LaunchFailureComesAfterDone) {
  settings_.tools.open = root() / "no-such-open";
  auto run = install(true);
  EXPECT_EQ(rejection(run), "No such file or directory (os error 2)");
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
          "cd '" + root().string() + "/build' && tar -cf '" + site().string() + "/plain.tar' ."});
  write_file(site() / "nested.tar.gz", "");
  run_ok({"/bin/sh", "-c",
          "cd '" + root().string() + "/build' && tar -czf '" + site().string() +
              "/nested.tar.gz' --transform 's,^,release/,' 'Kelp Studio (build 77).app'"});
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
    bool copy_tool_fails = false;
    bool deeper_causes = false;  // the client's own causes follow the message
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
       false,
       true},
      {"archive missing",
       server_->url("/gone.json"),
       "HTTP status client error (404 Not Found) for url (" + server_->url("/no-such.tar.gz") + ")",
       {"manifest"}},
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
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    settings_.tools.ditto =
        c.copy_tool_fails ? test::make_fake_tool(root() / "ditto", root() / "ditto.log", "exit 1")
                          : fs::path(KELP_TEST_DITTO);
    auto run = install(true);
    const std::string text = rejection(run);
    if (c.deeper_causes) {
      EXPECT_EQ(text.substr(0, c.message.size()), c.message) << text;
      EXPECT_GT(text.size(), c.message.size());
    } else {
      EXPECT_EQ(text, c.message);
    }
    EXPECT_EQ(run.stages, c.stages);
    if (c.stages.back() != "install") {
      EXPECT_FALSE(fs::exists(temp_dir()));  // nothing touches the disk before the check has passed
    }
    EXPECT_EQ(tree(installed()), before);
    EXPECT_FALSE(fs::exists(root() / "open.log"));
    fs::remove_all(temp_dir());
  }
}

// A disk without room: found out before anything is written when the archive says how much it
// holds, and by the failing writes when it lies; either way nothing is installed and the
// temporary folder does not stay full.
TEST_F(InstallCommand, FullDiskInstallsNothing) {
  ASSERT_EQ(install(false).outcome.kind, "resolve");
  const auto before = tree(installed());
  const fs::path small = root() / "small";
  test::SmallDisk disk(small, 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  set_env("TMPDIR", small.string());

  // A release larger than what the unpacker inflates ahead (1 MiB), so that writing begins before
  // the end of the stream; its gzip trailer states a size of 1 byte, which the check before
  // unpacking lets pass.
  const fs::path big = root() / "big" / "Kelp Studio.app";
  fs::create_directories(big.parent_path());
  fs::copy(source_bundle(), big, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  write_file(big / "Contents/Resources/large", std::string(3 << 20, 'l'));
  run_ok({KELP_MAKE_RELEASE, "--bundle", big.string(), "--version", "2.0.0", "--url",
          server_->url("/kelp-studio-2.0.0.tar.gz"), "--secret-key", key("release", "key"), "--out",
          site().string()});
  std::string lying = read_file(site() / "kelp-studio-2.0.0.tar.gz");
  lying.replace(lying.size() - 4, 4, std::string("\x01\0\0\0", 4));
  write_file(site() / "lying.tar.gz", lying);
  const std::string tmp =
      fs::canonical(small).string() + "/kelp-studio-install-" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::string manifest_url;
    std::string prefix, suffix;
  } cases[] = {
      {"too little room", server_->url("/latest.json"),
       "not enough disk space in " + small.string() + ": ", " available"},
      {"the disk fills while unpacking", publish("lying.json", "lying.tar.gz", "release"),
       "unpack: failed to unpack `Kelp Studio.app/",
       "` into `" + tmp + "`: Write failed: No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("KELP_STUDIO_INSTALLER_MANIFEST", c.manifest_url);
    auto run = install(false);
    const std::string text = rejection(run);
    EXPECT_TRUE(text.starts_with(c.prefix) && text.ends_with(c.suffix)) << text;
    EXPECT_EQ(run.stages, (std::vector<std::string>{"manifest", "download", "verify", "install"}));
    EXPECT_EQ(tree(installed()), before);
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// A folder that cannot be written fails before the download, naming the folder.
TEST_F(InstallCommand, UnwritableFolderFailsBeforeTheDownload) {
  write_file(root() / "file", "not a folder");
  set_env("KELP_STUDIO_INSTALLER_DIR", (root() / "file/Apps").string());
  auto run = install(false);
  EXPECT_EQ(rejection(run), "cannot write to " + (root() / "file/Apps").string() +
                                ": Not a directory (os error 20)");
  EXPECT_EQ(run.stages, std::vector<std::string>{"manifest"});
}

}  // namespace
}  // namespace kelp
