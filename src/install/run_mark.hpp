#pragma once
// How a run marks what it makes on disk, so that a later run can tell a dead run's leftovers from
// a live run's folders without trusting a process id alone, and the record of the copy tool it
// started, so that a later run ends that tool and nothing else.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"

namespace kelp::install {

// A process as it names its folders: its id and its start time, which a later process given the
// same id does not share. `start` 0: a name made before start times were part of it.
struct RunMark {
  pid_t pid = 0;
  std::uint64_t start = 0;
};

// This process's mark.
RunMark this_run();
// "{pid}-{start}", the suffix of every folder and file a run makes.
std::string mark_text(const RunMark& mark);
// The mark at the end of `name` after `prefix` ("{pid}-{start}", or a bare "{pid}" of older runs).
std::optional<RunMark> mark_after(std::string_view name, std::string_view prefix);
// Whether the run that made `mark` has certainly ended: no process with its id runs, or the one
// that does started at another time. A process we may not look at still runs, and so does this
// one. A bare-id mark is gone only when no process has the id.
bool run_gone(const RunMark& mark);

// The file in a run's temporary folder that names its copy tool: "{pid} {start}\n{path}".
inline constexpr std::string_view COPY_TOOL_RECORD = ".copy-tool";

// Runs the copy tool with `args` under the tool guard (own group, ended on `stop`; its standard
// error read back for the cause of a failed copy), and records it in `record_dir` as soon as it
// runs, so that a later run can end it should this one and its guard both die; the record goes
// when the tool has ended. A tool that a stop ended fails as "installation cancelled".
Result<CapturedRun> run_copy_tool(const Settings& settings, const std::vector<std::string>& args,
                                  const std::filesystem::path& record_dir, const StopToken& stop);

// Ends the copy tool a dead run recorded in `record`, only when a process with the recorded id
// still runs, started at the recorded time and runs the recorded program: SIGTERM to its group,
// SIGKILL after `grace`. True when no such tool runs any more.
bool end_recorded_tool(const std::filesystem::path& record, std::chrono::milliseconds grace);

}  // namespace kelp::install
