#include "shell/page_scripts.hpp"

#include <nlohmann/json.hpp>

#include "core/command.hpp"

namespace kelp::shell {
namespace {

// How the page object hands a message to the native side and reads the answer back.
std::string post_function(BridgeTransport transport) {
  switch (transport) {
    case BridgeTransport::json_text:
      // The native side sees text both ways; JSON's own functions are taken at document start,
      // before page code could replace them.
      return "    post: (message) => handler.postMessage(stringify(message)).then((text) => "
             "parse(text)),\n";
    case BridgeTransport::structured:
      break;
  }
  return "    post: (message) => handler.postMessage(message),\n";
}

}  // namespace

std::string bridge_script(std::string_view key, BridgeTransport transport) {
  // Defined non-writable and frozen so that page code can neither replace the transport nor
  // read messages meant for another sink.
  return "(() => {\n"
         "  if (window.__KELP_IPC__) return;\n"
         "  const handler = window.webkit.messageHandlers." +
         std::string(MESSAGE_HANDLER_NAME) + ";\n" +
         (transport == BridgeTransport::json_text
              ? "  const stringify = JSON.stringify, parse = JSON.parse;\n"
              : "") +
         "  let sink = null;\n"
         "  const ipc = Object.freeze({\n"
         "    key: " +
         json_string(key) + ",\n" + post_function(transport) +
         "    onEvent: (h) => { sink = typeof h === 'function' ? h : null; },\n"
         "    dispatch: (name, payload) => { if (sink) sink(name, payload); },\n"
         "  });\n"
         "  Object.defineProperty(window, '__KELP_IPC__', {value: ipc, writable: false, "
         "configurable: false});\n"
         "})();\n";
}

std::string app_origin_only(const AppConfig& config, std::string_view script) {
  // The key in the script must not reach a document of another origin, nor a frame inside ours.
  return "if (window.top === window && location.protocol === " +
         json_string(config.app_scheme + ":") +
         " && location.host === " + json_string(config.app_host) + ") {\n" + std::string(script) +
         "}\n";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // Checked, not rewritten: the writer's key order reaches the page. Valid JSON (UTF-8 checked by
  // the parser) is a JavaScript expression, so nothing else can be evaluated.
  if (!nlohmann::json::accept(payload_json)) return {};
  return "window.__KELP_IPC__&&window.__KELP_IPC__.dispatch(" + json_string(event) + "," +
         std::string(payload_json) + ");";
}

}  // namespace kelp::shell
