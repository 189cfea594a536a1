#include "app/command_handler.hpp"

#include <chrono>
#include <string>

#include "app/page_records.hpp"
#include "core/platform.hpp"
#include "core/version.hpp"
#include "http/url.hpp"
#include "install/install_run.hpp"
#include "install/launch.hpp"
#include "install/leftovers.hpp"
#include "install/run_mark.hpp"
#include "install/temp_dir.hpp"
#include "release/install_location.hpp"
#include "release/manifest.hpp"
#include "release/release_info.hpp"
#include "release/running_app.hpp"

namespace kelp {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(why);
}

// The boolean argument `key`, or the argument-error text.
tl::expected<bool, std::string> bool_argument(const Invocation& inv, std::string_view key) {
  const auto& args = inv.args;
  // find is called on an object alone; for any other JSON value end() stands in, and the is_object
  // test below rejects it before the iterator is used.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return tl::unexpected(invalid_args(
        key, inv.name, "command " + inv.name + " missing required key " + std::string(key)));
  }
  // There is no conversion from other types: {"launch":"yes"} gives "invalid args `launch` for
  // command `install`: type must be boolean, but is string", and 0 or null fail the same way.
  if (!it->is_boolean()) {
    return tl::unexpected(invalid_args(
        key, inv.name, std::string("type must be boolean, but is ") + it->type_name()));
  }
  return it->get<bool>();
}

void start_install(std::shared_ptr<const Settings> settings, InstallRuns& runs, TaskRunner& runner,
                   Invocation inv) {
  // Registered before the task is queued: a cancel that comes right after the call finds it.
  auto cancel = runs.start(inv.responder);
  // A run blocks its thread for minutes (the download, the unpacking, the wait for the app to
  // quit): not one of the command workers.
  runner.spawn_blocking([settings = std::move(settings), &runs, cancel, inv = std::move(inv)] {
    auto launch = bool_argument(inv, "launch");
    if (!launch) {
      inv.responder->reject(failure_record(launch.error()));
      runs.finished(cancel);
      return;
    }
    // Pressed while a cancelled run still removes what it made: this one waits for that, as the
    // page shows its first stage, rather than meet the folder's lock.
    (void)runs.wait_for_stopped(cancel, STOPPED_RUN_WAIT);
    // Once stopped, the run has answered: what it sends while it winds down would show on the
    // screen of the run that follows it.
    auto emit = [&inv, &cancel = *cancel](const install::InstallProgress& progress) {
      if (inv.app && !cancel.requested())
        inv.app->emit("install://progress", progress_record(progress));
    };
    auto result = install::run_install(*settings, emit, *launch, *cancel);
    if (result) {
      inv.responder->resolve(outcome_record(*result));
    } else {
      inv.responder->reject(failure_record(result.error().full_message()));
    }
    runs.finished(cancel);
  });
}

void start_release_info(std::shared_ptr<const Settings> settings, ReleaseChecks& checks,
                        TaskRunner& runner, Invocation inv) {
  // Registered before the task is queued: a cancel that comes right after the call finds it.
  auto stop = checks.start(inv.responder);
  runner.spawn([settings = std::move(settings), &checks, stop, inv = std::move(inv)] {
    // Before the installed version is read: a killed update's set-aside bundle goes back first.
    // One folder for both, resolved once.
    const auto folder =
        release::resolve_install_folder(*settings, install::mark_text(install::this_run()));
    (void)install::clean_leftovers(folder.dir, install::temp_base());
    auto info = release::release_info(*settings, folder, stop->token());
    if (info) {
      inv.responder->resolve(release_record(*info));
    } else {
      // The page shows one line: the outermost level of the chain.
      inv.responder->reject(failure_record(info.error().outermost_message()));
    }
    checks.finished(stop);
  });
}

// The page's ready screen follows a running Kelp Studio: each wait answers true once it has ended,
// false after this long, and the page asks again while it shows the screen. Short, so that the
// worker a wait holds is soon free again, also when the page has moved on and no longer listens.
constexpr std::chrono::seconds APP_WATCH_LIMIT{15};

void start_app_watch(std::shared_ptr<const Settings> settings, TaskRunner& runner, Invocation inv) {
  runner.spawn([settings = std::move(settings), inv = std::move(inv)] {
    const auto folder =
        release::resolve_install_folder(*settings, install::mark_text(install::this_run()));
    const bool gone =
        release::wait_until_gone(release::app_bundle_path(folder.dir), APP_WATCH_LIMIT);
    inv.responder->resolve(gone ? "true" : "false");
  });
}

void open_app(const Settings& settings, const Invocation& inv) {
  auto result = install::launch_installed_app(settings);
  if (result) {
    inv.responder->resolve("null");
  } else {
    inv.responder->reject(failure_record(result.error().outermost_message()));
  }
}

}  // namespace

std::string support_details(const Settings& settings) {
  const auto folder =
      release::resolve_install_folder(settings, install::mark_text(install::this_run()));
  return support_record(
      {.installer_version = std::string(PACKAGE_VERSION),
       .system = system_description(),
       .manifest_url = http::masked_url(release::manifest_url(settings)),
       .installed_version = release::read_installed_version(settings, folder.dir)});
}

bool handle_command(std::shared_ptr<const Settings> settings, InstallRuns& runs,
                    ReleaseChecks& checks, TaskRunner& runner, Invocation invocation) {
  if (invocation.name == "install") {
    start_install(std::move(settings), runs, runner, std::move(invocation));
    return true;
  }
  if (invocation.name == "cancel_install") {
    invocation.responder->resolve(runs.cancel() ? "true" : "false");
    return true;
  }
  if (invocation.name == "support_details") {
    // The version is read with a child process: on a worker, not the event loop.
    runner.spawn([settings = std::move(settings), inv = std::move(invocation)] {
      inv.responder->resolve(support_details(*settings));
    });
    return true;
  }
  if (invocation.name == "open_app") {
    open_app(*settings, invocation);
    return true;
  }
  if (invocation.name == "release_info") {
    start_release_info(std::move(settings), checks, runner, std::move(invocation));
    return true;
  }
  if (invocation.name == "cancel_release_info") {
    invocation.responder->resolve(checks.cancel() ? "true" : "false");
    return true;
  }
  if (invocation.name == "wait_app_closed") {
    start_app_watch(std::move(settings), runner, std::move(invocation));
    return true;
  }
  return false;
}

}  // namespace kelp
