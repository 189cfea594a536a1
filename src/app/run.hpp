#pragma once
// The program's run routine: the shell with its defaults plus the one command handler.

namespace kelp {

// Builds the configuration record on its own 8 MiB thread, builds the shell and runs its loop
// on the calling (main) thread until the window is gone, then ends the process with status 0.
// Fatal failures go to standard error and abort.
[[noreturn]] void run_installer();

}  // namespace kelp
