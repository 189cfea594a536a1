#pragma once
// The one command handler: release_info, cancel_release_info, install, cancel_install,
// wait_app_closed, open_app and support_details.

#include <memory>

#include "app/install_runs.hpp"
#include "app/release_checks.hpp"
#include "core/command.hpp"
#include "core/settings.hpp"

namespace kelp {

// Returns false, without settling the responder, for any other name; the shell
// then rejects with command_not_found_message. Never waits for a task. `runs` and `checks` outlive
// every task it starts.
bool handle_command(std::shared_ptr<const Settings> settings, InstallRuns& runs,
                    ReleaseChecks& checks, TaskRunner& runner, Invocation invocation);

// The support_details record: {"installer_version","system","manifest_url","installed_version"},
// the URL in force with its password masked, the version read now from the install folder in
// force (a page whose release check failed has none of its own). Reads the bundle's property
// list with the plist tool: call it off the event loop.
std::string support_details(const Settings& settings);

}  // namespace kelp
