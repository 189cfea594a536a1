// kelp-invoke COMMAND [ARGS_JSON]
// Runs one invocation through handle_command with the compiled-in settings and prints
// JSON lines: one {"event":…,"payload":…} per event, then {"resolve":…} or {"reject":…}.
// Exit status 0 when resolved, 1 when rejected, 2 on a usage error. SIGTERM or SIGINT stops a
// running install as the page's Cancel does: its reject line is printed at once, then the
// process goes on removing what the run made (for at most END_OF_PROCESS_WAIT) and ends with
// status 128 + the signal's number.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_handler.hpp"
#include "app/product_settings.hpp"
#include "core/command.hpp"
#include "core/task_runtime.hpp"

namespace {

// Lines are written whole under one lock, so events from worker threads never interleave. The
// answer is the last line: a stopped run is answered at once and may still send an event or two
// while it winds down, and those are dropped.
class LinePrinter {
 public:
  void line(const std::string& text) { write(text, false); }
  void last_line(const std::string& text) { write(text, true); }

 private:
  void write(const std::string& text, bool last) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = last;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  std::mutex mutex_;
  bool closed_ = false;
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
      out_.last_line(std::string("{\"") + kind + "\":" + json + "}");
      settled_.set_value(status);
    });
  }
  LinePrinter& out_;
  std::once_flag once_;
  std::promise<int> settled_;
};

[[noreturn]] void end_with_signal(int signal_number) {
  std::fflush(nullptr);
  _exit(128 + signal_number);
}

// Takes SIGTERM and SIGINT on a thread of its own (they are blocked everywhere else, the
// worker threads included, which inherit the mask): the run is stopped, its answer printed, and
// the process ends once the run has cleaned up or the wait has passed.
void stop_runs_on_signal(const sigset_t& signals, std::shared_ptr<kelp::InstallRuns> runs,
                         std::shared_ptr<std::atomic<int>> received) {
  std::thread([signals, runs = std::move(runs), received = std::move(received)] {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) return;
    *received = signal_number;
    (void)runs->stop_for_exit(kelp::END_OF_PROCESS_WAIT);
    end_with_signal(signal_number);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  if (const int rc = pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); rc != 0) {
    std::cerr << "kelp-invoke: cannot block signals\n";
    return 2;
  }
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
  auto runs = std::make_shared<kelp::InstallRuns>();
  kelp::ReleaseChecks checks;
  auto received = std::make_shared<std::atomic<int>>(0);
  stop_runs_on_signal(stop_signals, runs, received);
  LinePrinter out;
  auto responder = std::make_shared<PrintingResponder>(out);
  auto settled = responder->settled();
  int status;
  {
    kelp::ThreadPoolRunner runner;
    kelp::Invocation invocation{argv[1], std::move(args), responder,
                                std::make_shared<PrintingEmitter>(out)};
    if (!kelp::handle_command(settings, *runs, checks, runner, std::move(invocation))) {
      responder->reject(kelp::json_string(kelp::command_not_found_message(argv[1])));
    }
    status = settled.get();
    // A stopped run has answered and is still cleaning up: the signal's thread ends the process
    // when it is done, with the signal's status.
    if (*received != 0) {
      for (;;) ::pause();
    }
  }
  return status;
}
