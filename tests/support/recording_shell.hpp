#pragma once
// An in-memory shell for handle_command tests: a responder that hands its one answer to a
// future, and an emitter that keeps every event in order.

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/command.hpp"

namespace kelp::test {

struct Settled {
  std::string kind;  // "resolve" or "reject"
  std::string json;
};

class RecordingResponder final : public Responder {
 public:
  void resolve(std::string json) override { promise_.set_value({"resolve", std::move(json)}); }
  void reject(std::string json) override { promise_.set_value({"reject", std::move(json)}); }
  std::future<Settled> settled() { return promise_.get_future(); }

 private:
  std::promise<Settled> promise_;
};

class RecordingEmitter final : public EventEmitter {
 public:
  struct Event {
    std::string name, payload;
  };
  // `hook` sees each event on the sender's thread before it is recorded, so a test can hold the
  // sender at a known step. Set it before anything is sent.
  void on_event(std::function<void(std::string_view name, const std::string& payload)> hook) {
    hook_ = std::move(hook);
  }
  void emit(std::string_view name, std::string payload) override {
    if (hook_) hook_(name, payload);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::function<void(std::string_view, const std::string&)> hook_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kelp::test
