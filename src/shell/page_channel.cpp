/*
 * Puts events and replies on one path to the page: an event wakes a delayed flush, while a reply
 * flushes first and then answers, so it cannot overtake events emitted before it.
 */
#include "shell/page_channel.hpp"

#include <utility>

namespace kelp::shell {
namespace {

class OrderedReply final : public ReplySink {
 public:
  OrderedReply(PageChannel& channel, PageTarget& target,
               std::function<void(const std::string&)> answer)
      : channel_(channel), target_(target), answer_(std::move(answer)) {}
  ~OrderedReply() override {
    // Never settled: answer with an error rather than leave the page's promise pending.
    if (answer_) post(unanswered_reply());
  }

  void send(std::string reply_json) override { post(std::move(reply_json)); }

 private:
  void post(std::string json) {
    if (!answer_) return;
    target_.run_on_main([&channel = channel_, &target = target_, answer = std::move(answer_),
                         json = std::move(json)] {
      if (!target.page_alive()) return;
      // A batch timer still pending may then find the queue empty and evaluate nothing.
      channel.flush();
      answer(json);
    });
    // A moved-from std::function is left unspecified, so it is nulled here: a second send() and
    // the destructor then do nothing.
    answer_ = nullptr;
  }

  PageChannel& channel_;
  PageTarget& target_;
  std::function<void(const std::string&)> answer_;
};

}  // namespace

std::string unanswered_reply() { return reply_error_text("the request ended without an answer"); }

PageChannel::PageChannel(PageTarget& target)
    : target_(target), events_(std::make_shared<EventQueue>([this] {
        target_.run_on_main_after(EVENT_BATCH, [this] { flush(); });
      })) {}

void PageChannel::flush() {
  // Drained even when the view is gone: those events are dropped, and the next emit can wake
  // again.
  std::string script = events_->drain();
  if (script.empty() || !target_.page_alive()) return;
  target_.evaluate(script);
}

std::shared_ptr<ReplySink> PageChannel::reply_sink(
    std::function<void(const std::string& reply_json)> answer) {
  return std::make_shared<OrderedReply>(*this, target_, std::move(answer));
}

}  // namespace kelp::shell
