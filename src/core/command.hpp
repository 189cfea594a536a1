#pragma once
// The shell-independent command interface. A shell (the GTK window, kelp-invoke,
// tests) delivers each page invocation as an Invocation and supplies a TaskRunner;
// handle_command never knows which shell it runs in.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelp {

// Settles the page's promise. The shell guarantees that only the first call counts.
class Responder {
 public:
  virtual ~Responder() = default;
  // Both take serialised JSON text, so that key order chosen by the writer survives.
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

// The application handle: sends an event to the page. Safe to call from any
// thread; events arrive in the order sent and the call never blocks on the page.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // payload_json is serialised JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Worker threads for commands, plus a separate pool for long blocking jobs.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

struct Invocation {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::shared_ptr<Responder> responder;
  std::shared_ptr<EventEmitter> app;
};

// The text as a JSON string literal, the form in which failure texts reach the page;
// bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// "Command {} not found": the shell's answer to a name that no handler takes.
std::string command_not_found_message(std::string_view name);

}  // namespace kelp
