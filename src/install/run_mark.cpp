#include "install/run_mark.hpp"

#include <unistd.h>

#include <charconv>
#include <system_error>

#include "core/platform.hpp"

namespace kelp::install {

namespace {

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

RunMark this_run() {
  const pid_t pid = ::getpid();
  return {pid, process_identity(pid).start_time};
}

std::string mark_text(const RunMark& mark) {
  return std::to_string(mark.pid) + "-" + std::to_string(mark.start);
}

std::optional<RunMark> mark_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  RunMark mark;
  const auto dash = name.find('-');
  if (!parse_number(name.substr(0, dash), mark.pid) || mark.pid <= 0) return std::nullopt;
  if (dash != std::string_view::npos &&
      (!parse_number(name.substr(dash + 1), mark.start) || mark.start == 0))
    return std::nullopt;
  return mark;
}

bool run_gone(const RunMark& mark) {
  const ProcessIdentity now = process_identity(mark.pid);
  if (!now.running) return mark.pid != ::getpid();
  if (mark.start == 0 || now.start_time == 0) return false;  // nothing to tell them apart by
  return now.start_time != mark.start;
}

}  // namespace kelp::install
