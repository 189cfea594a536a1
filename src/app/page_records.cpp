#include "app/page_records.hpp"

#include <nlohmann/json.hpp>

#include "core/command.hpp"
#include "core/text.hpp"

namespace kelp {
namespace {

using nlohmann::ordered_json;

// Invalid UTF-8 becomes U+FFFD rather than a thrown error.
std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  // An empty string stays "" and only an absent value becomes null, so the page can tell the two
  // apart.
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

std::string release_record(const release::ReleaseInfo& info) {
  ordered_json j;
  j["version"] = info.version;
  j["notes"] = text_or_null(info.notes);
  j["installed"] = text_or_null(info.installed);
  j["install_dir"] = info.install_dir;
  j["platform"] = info.platform;
  j["running"] = info.running;
  j["install_dir_fallback"] = info.install_dir_fallback;
  j["platform_fallback"] = info.platform_fallback;
  return dump(j);
}

std::string progress_record(const install::InstallProgress& progress) {
  // Written by hand: one goes out per piece of the download, and every part is ASCII.
  std::string out = "{\"stage\":\"";
  out += install::stage_name(progress.stage);
  out += "\",\"done\":" + std::to_string(progress.done) +
         ",\"total\":" + std::to_string(progress.total);
  // After the three members every page reads, so that a page that knows no steps reads on.
  if (progress.step != install::InstallStep::none) {
    out += ",\"step\":\"";
    out += install::step_name(progress.step);
    out += '"';
  }
  return out + "}";
}

std::string outcome_record(const install::InstallOutcome& outcome) {
  ordered_json j;
  j["launched"] = outcome.launched;
  j["cancel_too_late"] = outcome.cancel_too_late;
  j["quit_for_update"] = outcome.quit_for_update;
  if (outcome.left_over) {
    j["left_over"] = {{"path", path_text(outcome.left_over->path)},
                      {"owner", lossy_utf8(outcome.left_over->owner)}};
  } else {
    j["left_over"] = nullptr;
  }
  return dump(j);
}

std::string support_record(const SupportDetails& details) {
  ordered_json j;
  j["installer_version"] = details.installer_version;
  j["system"] = details.system;
  j["manifest_url"] = details.manifest_url;
  j["installed_version"] = text_or_null(details.installed_version);
  return dump(j);
}

std::string failure_record(std::string_view text) { return json_string(text); }

}  // namespace kelp
