#include "install/copy_tool.hpp"

#include <signal.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "core/platform.hpp"

namespace fs = std::filesystem;

namespace kelp::install {

namespace {

// How long a dead run's guard may take to end its copy tool.
constexpr std::chrono::milliseconds GUARD_WINDOW{1000};

// The process the run started (its id and start time), whatever it runs now.
bool same_process(pid_t pid, std::uint64_t start) {
  const ProcessIdentity now = process_identity(pid);
  return now.running && now.start_time != 0 && now.start_time == start;
}

bool gone_within(pid_t pid, std::uint64_t start, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (same_process(pid, start)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Written in place: a record cut short by our death names no whole process (its start time or
// program is missing or wrong), so a later run signals nothing for it, and the guard has ended
// the tool by then anyway. (No rename either: the number of moves a run makes stays the same
// whether or not the tool is still there to record.)
void write_record(const fs::path& record, pid_t pid, const fs::path& program) {
  const ProcessIdentity tool = process_identity(pid);
  if (!tool.running || tool.start_time == 0) return;
  std::ofstream out(record, std::ios::trunc);
  out << pid << ' ' << tool.start_time << '\n' << program.string();
}

}  // namespace

Result<CapturedRun> run_copy_tool(const Settings& settings, const std::vector<std::string>& args,
                                  const fs::path& record_dir, const StopToken& stop) {
  std::error_code ec;
  fs::path program = fs::canonical(settings.tools.ditto, ec);
  if (ec) program = settings.tools.ditto;
  const fs::path record = record_dir / COPY_TOOL_RECORD;
  ProcessGuard guard{settings.tools.guard, [&](pid_t pid) { write_record(record, pid, program); },
                     "the copy tool's guard"};
  auto copied =
      run_process_group_capturing_error(settings.tools.ditto, args, stop, STOP_GRACE, guard);
  fs::remove(record, ec);
  // A copy that a stop ended fails as the stop.
  if (copied && !copied->status.success() && stop.stop_requested())
    return fail(InstallerError::cancelled());
  return copied;
}

bool end_recorded_tool(const fs::path& record, std::chrono::milliseconds grace) {
  std::ifstream in(record);
  pid_t pid = 0;
  std::uint64_t start = 0;
  std::string program;
  if (!(in >> pid >> start) || pid <= 0 || start == 0) return true;
  in.ignore(1);
  if (!std::getline(in, program) || program.empty()) return true;
  const ProcessIdentity now = process_identity(pid);
  if (!now.running || now.start_time == 0 || now.start_time != start) return true;
  if (now.executable.empty() || now.executable != program) {
    // The process the run started, running another program now (a script's interpreter, a
    // wrapper that went on to another tool): not ours to signal. Its guard ends it within a
    // second of its run's death; what runs after that is left alone.
    return gone_within(pid, start, GUARD_WINDOW);
  }
  // It led its own group; what it started goes with it.
  if (::killpg(pid, SIGTERM) != 0) (void)::kill(pid, SIGTERM);
  if (gone_within(pid, start, grace)) return true;
  if (::killpg(pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
  return gone_within(pid, start, std::chrono::seconds(1));
}

}  // namespace kelp::install
