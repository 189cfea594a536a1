#pragma once
// The copy tool: run under the tool guard and recorded while it runs, so that a later run can end
// the tool a dead run left running, and that tool only.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"
#include "core/settings.hpp"
#include "core/stop.hpp"

namespace kelp::install {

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
