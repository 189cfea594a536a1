/*
 * Checks each message from the page and turns it into one reply. receive() tests the page's
 * origin, then the JSON shape, then the key, and only then routes by kind, so a message that fails
 * a test reaches neither the command handler nor the window. Window operations are answered before
 * receive() returns, while a command's reply goes through a responder that the handler may keep
 * and settle later.
 */
#include "shell/bridge.hpp"

#include <sodium.h>

#include <atomic>

#include "shell/page_origin.hpp"

namespace kelp::shell {
namespace {

using nlohmann::json;

// Settles its sink once, whichever of resolve and reject comes first; later calls are dropped.
class BridgeResponder final : public Responder {
 public:
  explicit BridgeResponder(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}
  void resolve(std::string json) override { settle(reply_ok(json)); }
  void reject(std::string json) override { settle(reply_error(json)); }

 private:
  void settle(std::string reply) {
    // exchange() returns the former value, so when two threads settle at once only one sees false
    // and sends.
    if (settled_.exchange(true)) return;
    sink_->send(std::move(reply));
  }
  std::shared_ptr<ReplySink> sink_;
  std::atomic<bool> settled_{false};
};

bool key_matches(const json& message, std::string_view key) {
  auto it = message.find("key");
  if (it == message.end() || !it->is_string()) return false;
  const auto& given = it->get_ref<const std::string&>();
  // sodium_memcmp needs equal lengths, hence the size test first. Its running time does not depend
  // on where the bytes differ, so it does not reveal how much of a wrong key matched.
  return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

// Null covers both a missing member and one that is not a string. The pointer borrows from
// `message` and must not outlive it.
const std::string* string_member(const json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Result<std::string> make_ipc_key() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure. It has to come before randombytes_buf().
  if (sodium_init() < 0) return fail("cannot draw the invocation key");
  unsigned char bytes[IPC_KEY_BYTES];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * sizeof bytes);
  // The high half of the byte comes first: 0x4f becomes '4' then 'f', and 32 bytes give 64
  // characters.
  for (unsigned char b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0xf]);
  }
  return key;
}

// The value is spliced in as it stands, so it must already be valid JSON: null gives
// {"ok":true,"value":null}, while bare text would break the envelope.
std::string reply_ok(std::string_view value_json) {
  return "{\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string reply_error(std::string_view error_json) {
  return "{\"ok\":false,\"error\":" + std::string(error_json) + "}";
}

std::string reply_error_text(std::string_view message) { return reply_error(json_string(message)); }

Bridge::Bridge(const AppConfig& config, std::string key, std::string window_label,
               CommandHandler handler, TaskRunner& runner, std::shared_ptr<EventEmitter> app,
               WindowControl& window)
    : config_(config),
      key_(std::move(key)),
      window_label_(std::move(window_label)),
      handler_(std::move(handler)),
      runner_(runner),
      app_(std::move(app)),
      window_(window) {}

void Bridge::receive(std::string_view page_uri, std::string_view message_json,
                     std::shared_ptr<ReplySink> reply) {
  // The message signal carries no origin, so the view's document and the key stand in for it.
  if (!is_app_origin(config_, page_uri)) {
    reply->send(reply_error_text("request refused: the page is not on the app origin"));
    return;
  }
  // With exceptions off, bad JSON gives a discarded value, which is then answered like a message
  // that is not an object.
  const json message = json::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    reply->send(reply_error_text("request refused: malformed message"));
    return;
  }
  if (!key_matches(message, key_)) {
    reply->send(reply_error_text("request refused: invalid key"));
    return;
  }
  const std::string* kind = string_member(message, "kind");
  if (kind && *kind == "invoke") {
    invoke(message, std::move(reply));
  } else if (kind && *kind == "window") {
    window_operation(message, *reply);
  } else {
    reply->send(reply_error_text("request refused: unknown kind of message"));
  }
}

void Bridge::invoke(const json& message, std::shared_ptr<ReplySink> reply) {
  const std::string* cmd = string_member(message, "cmd");
  if (!cmd) {
    reply->send(reply_error_text("request refused: malformed message"));
    return;
  }
  // Missing or null args count as an empty object, so a command without arguments may leave them
  // out; an array or a string is refused.
  json args = json::object();
  if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) {
      reply->send(reply_error_text("invalid args for command `" + *cmd + "`: expected an object"));
      return;
    }
    args = *it;
  }
  auto responder = std::make_shared<BridgeResponder>(std::move(reply));
  Invocation invocation{*cmd, std::move(args), responder, app_};
  // The responder is shared with the invocation, so it can still be used here after the invocation
  // has been moved away. Should a handler settle it and then return false, this rejection is
  // dropped.
  if (!handler_(runner_, std::move(invocation))) {
    responder->reject(json_string(command_not_found_message(*cmd)));
  }
}

void Bridge::window_operation(const json& message, ReplySink& reply) {
  const std::string* label = string_member(message, "label");
  const std::string* op = string_member(message, "op");
  if (!label || !op) {
    reply.send(reply_error_text("request refused: malformed message"));
    return;
  }
  if (*label != window_label_) {
    reply.send(reply_error_text("window `" + *label + "` not found"));
    return;
  }
  if (!window_operation_granted(config_, *label, *op)) {
    reply.send(reply_error_text("window." + *op + " not allowed on window `" + *label +
                                "`: not in its grants"));
    return;
  }
  if (*op == "minimize") {
    window_.minimize();
  } else if (*op == "close") {
    window_.close();
  } else if (*op == "start_dragging") {
    window_.start_dragging();
  } else {
    // Reached only by an operation that the grants list but this chain does not implement.
    reply.send(reply_error_text("window." + *op + " is not a window operation of this shell"));
    return;
  }
  reply.send(reply_ok("null"));
}

}  // namespace kelp::shell
