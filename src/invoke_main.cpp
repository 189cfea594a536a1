// kelp-invoke COMMAND [ARGS_JSON]
// Runs one invocation through handle_command with the compiled-in settings and prints
// JSON lines: one {"event":…,"payload":…} per event, then {"resolve":…} or {"reject":…}.
// Exit status 0 when resolved, 1 when rejected, 2 on a usage error.
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/command_handler.hpp"
#include "app/product_settings.hpp"
#include "core/command.hpp"
#include "core/task_runtime.hpp"

namespace {

// Lines are written whole under one lock, so events from worker threads never interleave.
class LinePrinter {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PrintingEmitter final : public kelp::EventEmitter {
 public:
  explicit PrintingEmitter(LinePrinter& out) : out_(out) {}
  void emit(std::string_view event, std::string payload_json) override {
    out_.line("{\"event\":" + kelp::json_string(event) + ",\"payload\":" + payload_json + "}");
  }

 private:
  LinePrinter& out_;
};

class PrintingResponder final : public kelp::Responder {
 public:
  explicit PrintingResponder(LinePrinter& out) : out_(out) {}
  void resolve(std::string json) override { settle("resolve", json, 0); }
  void reject(std::string json) override { settle("reject", json, 1); }
  std::future<int> settled() { return settled_.get_future(); }

 private:
  void settle(const char* kind, const std::string& json, int status) {
    std::call_once(once_, [&] {
      out_.line(std::string("{\"") + kind + "\":" + json + "}");
      settled_.set_value(status);
    });
  }
  LinePrinter& out_;
  std::once_flag once_;
  std::promise<int> settled_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kelp-invoke COMMAND [ARGS_JSON]\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    args = nlohmann::json::parse(argv[2], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object()) {
      std::cerr << "kelp-invoke: ARGS_JSON must be a JSON object\n";
      return 2;
    }
  }

  auto settings = std::make_shared<const kelp::Settings>(kelp::product_settings());
  LinePrinter out;
  auto responder = std::make_shared<PrintingResponder>(out);
  auto settled = responder->settled();
  int status;
  {
    kelp::ThreadPoolRunner runner;
    kelp::Invocation invocation{argv[1], std::move(args), responder,
                                std::make_shared<PrintingEmitter>(out)};
    if (!kelp::handle_command(settings, runner, std::move(invocation))) {
      responder->reject(kelp::json_string(kelp::command_not_found_message(argv[1])));
    }
    status = settled.get();
  }
  return status;
}
