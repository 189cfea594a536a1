#pragma once
// The product's configuration record for the shell: its identity, its one window, its page
// (built from ui/ by kelp-page-build, page_files.hpp), the page's policy and the window
// operations the page may call.

#include "shell/app_config.hpp"

namespace kelp {

// This program's record. Cheap to build; build it once and pass it down.
shell::AppConfig app_config();

}  // namespace kelp
