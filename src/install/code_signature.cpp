#include "install/code_signature.hpp"

#include <sys/wait.h>

#include <string_view>

#include "core/process.hpp"
#include "core/text.hpp"
#include "install/run_layout.hpp"

namespace kelp::install {

namespace {

constexpr const char* CHECK_FAILED = "code signature check failed";

}  // namespace

std::string signing_requirement(const std::string& team_id) {
  // The leading = tells codesign that this is the requirement itself, not the path of a file
  // holding one.
  return "=anchor apple generic and certificate leaf[subject.OU] = \"" + team_id + "\"";
}

Result<void> check_code_signature(const Settings& settings, const std::filesystem::path& bundle,
                                  const StopToken& stop) {
  if (settings.signing_team_id.empty()) return {};
  // Run as the copy tool is, so that Cancel, a signal, a closed window and our own death end it
  // too.
  auto run = run_process_group_capturing_error(
      settings.tools.codesign,
      {"--verify", "--deep", "--strict", "-R", signing_requirement(settings.signing_team_id),
       bundle.string()},
      stop, STOP_GRACE,
      ProcessGuard{settings.tools.guard, nullptr, "the code-signature check's guard"},
      settings.code_signature_limit);
  if (!run) return fail(std::move(run.error()).context(CHECK_FAILED));
  if (!run->status.success() && stop.stop_requested()) return fail(InstallerError::cancelled());
  if (run->timed_out) return fail("code signature check took too long");
  if (run->status.success()) return {};
  // The tool names the bundle it was given, a staged copy whose name the user never sees.
  std::string why = with_installed_name(last_nonblank_line(run->standard_error), bundle);
  if (why.empty()) {
    why = run->status.exited_normally()
              ? "exit status " + std::to_string(run->status.exit_code())
              : "ended by signal " + std::to_string(WTERMSIG(run->status.raw));
  }
  return fail(InstallerError::from_chain({CHECK_FAILED, why}));
}

}  // namespace kelp::install
