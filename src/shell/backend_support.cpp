#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"

namespace kelp::shell {
namespace {

std::string json_text(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

void end_process() {
  // Tasks may still be running (an install, a download); they end with the process where they
  // are, so nothing is joined or destroyed.
  std::fflush(nullptr);
  _exit(0);
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

bool may_navigate(const AppConfig& config, std::string_view uri) {
  return is_app_origin(config, uri) || uri.starts_with("about:");
}

std::optional<SchemeResponse> answer_scheme_request(const AppConfig& config, std::string_view csp,
                                                    std::string_view uri, std::string_view path) {
  if (!is_app_origin(config, uri)) return std::nullopt;
  std::optional<ServedFile> file = serve_page_file(path);
  if (!file) return std::nullopt;
  SchemeResponse response{std::move(file->body), std::string(file->content_type), std::nullopt};
  // Only documents carry the policy; scripts and styles are governed by the document's.
  if (response.content_type.starts_with("text/html")) {
    response.content_security_policy = std::string(csp);
  }
  return response;
}

std::string unanswered_reply() { return reply_error_text("the request ended without an answer"); }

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
         json_text(key) + ",\n" + post_function(transport) +
         "    onEvent: (h) => { sink = typeof h === 'function' ? h : null; },\n"
         "    dispatch: (name, payload) => { if (sink) sink(name, payload); },\n"
         "  });\n"
         "  Object.defineProperty(window, '__KELP_IPC__', {value: ipc, writable: false, "
         "configurable: false});\n"
         "})();\n";
}

}  // namespace kelp::shell
