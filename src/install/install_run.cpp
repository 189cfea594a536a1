#include "install/install_run.hpp"

#include <string>

namespace kelp::install {

std::string_view stage_name(InstallStage stage) {
  switch (stage) {
    case InstallStage::manifest: return "manifest";
    case InstallStage::download: return "download";
    case InstallStage::verify: return "verify";
    case InstallStage::install: return "install";
    case InstallStage::done: return "done";
  }
  return "";
}

std::string to_json(const InstallProgress& p) {
  std::string out = "{\"stage\":\"";
  out += stage_name(p.stage);
  out += "\",\"done\":" + std::to_string(p.done) + ",\"total\":" + std::to_string(p.total) + "}";
  return out;
}

// Placeholder until the pipeline lands.
Result<void> run_install(const Settings&, TaskRunner&, const ProgressSink& emit_progress, bool) {
  emit_progress(InstallStage::manifest, 0, 0);
  return fail("installation is not built yet");
}

}  // namespace kelp::install
