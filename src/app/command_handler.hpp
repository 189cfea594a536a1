#pragma once
// The one command handler: release_info, install and open_app.

#include <memory>

#include "core/command.hpp"
#include "core/settings.hpp"

namespace kelp {

// Returns false, without settling the responder, for any other name; the shell
// then rejects with command_not_found_message. Never waits for a task.
bool handle_command(std::shared_ptr<const Settings> settings, TaskRunner& runner,
                    Invocation invocation);

}  // namespace kelp
