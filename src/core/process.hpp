#pragma once
// Child processes: absolute program path, argument vector, no shell, inherited
// environment, working directory and standard streams (except captured output).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/stop.hpp"

namespace kelp {

struct ExitStatus {
  int raw = 0;  // as from waitpid
  bool exited_normally() const;
  int exit_code() const;  // valid when exited_normally()
  bool success() const { return exited_normally() && exit_code() == 0; }
};

struct CapturedRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
  // Ended because its time limit passed (run_process_group_capturing_error).
  bool timed_out = false;
};

// Starts the program and does not wait for it; it is reaped when it ends, so that no ended child
// lingers. Fails with the OS error when it cannot start.
Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args);
// Starts the program and waits for it to end.
Result<ExitStatus> run_process(const std::filesystem::path& program,
                               const std::vector<std::string>& args);
// Like run_process, but reads everything the program writes to standard output; its standard
// input is the null device and its standard error is discarded.
Result<CapturedRun> run_capture(const std::filesystem::path& program,
                                const std::vector<std::string>& args);
// Like run_process, but reads everything the program writes to standard error; its standard
// input is the null device and its standard output is inherited.
Result<CapturedRun> run_capture_error(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

// How long a child asked to stop (SIGTERM) gets before it is killed (SIGKILL).
inline constexpr std::chrono::milliseconds STOP_GRACE{2000};

// How a group run outlives no one: `program` (kelp-tool-guard, see src/guard_main.cpp) starts the
// tool and ends its group within a second of this process's end, however it ends (SIGKILL
// included), and what is left of the group once the tool has exited; empty: the tool runs
// unwatched. `started` learns the tool's process id (which is also its group's) as soon as it
// runs. `name` says whose guard it is where it cannot be started: "cannot start {name} {program}".
struct ProcessGuard {
  std::filesystem::path program;
  std::function<void(pid_t)> started;
  std::string name = "the tool's guard";
};

// Like run_process, but the program and whatever it starts run in a process group of their own,
// which is ended (SIGTERM, then SIGKILL after `grace`) when `stop` is requested, and on any
// return before the program has ended. The status then tells the signal. Without a guard, what
// the program leaves running when it exits goes on. Under a guard, a program that cannot be
// started fails as it would without one; a guard that cannot be started fails with "cannot start
// {guard name} {guard program}" and the system's error.
Result<ExitStatus> run_process_group(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const StopToken& stop,
                                     std::chrono::milliseconds grace = STOP_GRACE,
                                     const ProcessGuard& guard = {});

// Like run_process_group, but what the program writes to standard error goes to a scratch file
// instead of ours, and its last 64 KiB come back with the status. Without a scratch file to be
// had, the program writes to our standard error and nothing comes back. With a `limit`, the group
// is ended as a stop ends it once that much time has passed; the run then says timed_out.
Result<CapturedRun> run_process_group_capturing_error(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const StopToken& stop, std::chrono::milliseconds grace = STOP_GRACE,
    const ProcessGuard& guard = {}, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace kelp
