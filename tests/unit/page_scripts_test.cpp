#include "shell/page_scripts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "files.hpp"
#include "process.hpp"
#include "shell_config.hpp"

namespace kelp::shell {
namespace {

TEST(BridgeScript, CarriesTheKeyAndPostsToTheHandler) {
  // A key that is not plain hex still ends up inside one string literal; the page posts to the
  // handler name the backends register.
  const std::string script = bridge_script("00\"ff");
  EXPECT_NE(script.find("key: \"00\\\"ff\","), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers." + std::string(MESSAGE_HANDLER_NAME) + ";"),
            std::string::npos);
}

// Runs the injected script in Node's JavaScript engine, in a global that looks like a document
// at protocol//host (the top frame or a subframe); answers whether the page object appeared.
std::string page_object_after(const std::string& script, const char* protocol, const char* host,
                              bool top) {
  test::TempDir dir;
  test::write_file(dir.path() / "script.js", script);
  const char* driver =
      "const vm = require('node:vm');"
      "const [file, protocol, host, frame] = process.argv.slice(1);"
      "const handler = {postMessage: () => Promise.resolve('null')};"
      "const g = {location: {protocol, host}, webkit: {messageHandlers: {ipc: handler}}};"
      "g.window = g; g.top = frame === 'top' ? g : {};"
      "const ctx = vm.createContext(g);"
      "vm.runInContext(require('node:fs').readFileSync(file, 'utf8'), ctx);"
      "process.stdout.write(typeof g.__KELP_IPC__ === 'object' ? 'defined' : 'absent');";
  const auto out = dir.path() / "out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid =
      test::spawn_child({KELP_TEST_NODE, "-e", driver, (dir.path() / "script.js").string(),
                         protocol, host, top ? "top" : "sub"},
                        fd);
  ::close(fd);
  const int status = test::wait_child(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "node failed";
  return test::read_file(out);
}

TEST(BridgeScript, RunsOnlyInTheTopFrameOfTheAppOrigin) {
  if (std::string_view(KELP_TEST_NODE).empty()) GTEST_SKIP() << "no node to run the script in";
  const AppConfig config = test::shell_config();
  const std::string script =
      app_origin_only(config, bridge_script("00ff", BridgeTransport::json_text));
  struct Case {
    const char* protocol;
    const char* host;
    bool top;
    const char* expected;
  };
  const Case cases[] = {
      {"demo:", "localhost", true, "defined"},  {"demo:", "localhost", false, "absent"},
      {"https:", "localhost", true, "absent"},  {"demo:", "localhost:8080", true, "absent"},
      {"demo:", "example.com", true, "absent"}, {"about:", "", true, "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + "//" + c.host + (c.top ? " top" : " subframe"));
    EXPECT_EQ(page_object_after(script, c.protocol, c.host, c.top), c.expected);
  }
}

TEST(EventScript, EncodesNameAndPayloadAsJsonAndRefusesNonJson) {
  EXPECT_EQ(
      event_script("install://progress", R"({"stage":"download","done":1})"),
      R"(window.__KELP_IPC__&&window.__KELP_IPC__.dispatch("install://progress",{"stage":"download","done":1});)");
  // The writer's key order reaches the page, nested objects included.
  EXPECT_EQ(
      event_script("e", R"({"z":1,"a":{"y":[2,{"c":3,"b":4}],"x":null}})"),
      R"(window.__KELP_IPC__&&window.__KELP_IPC__.dispatch("e",{"z":1,"a":{"y":[2,{"c":3,"b":4}],"x":null}});)");
  // A name with a quote cannot end the string literal early.
  EXPECT_EQ(event_script("a\");alert(1);(\"", "null"),
            R"(window.__KELP_IPC__&&window.__KELP_IPC__.dispatch("a\");alert(1);(\"",null);)");
  for (const char* payload : {"", "{", "1);alert(1", "null;alert(1)"}) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(event_script("e", payload), "");
  }
}

}  // namespace
}  // namespace kelp::shell
