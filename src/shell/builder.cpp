/*
 * Draws the key and hands the Result, success or failure, to the new Builder.
 */
#include "shell/builder.hpp"

namespace kelp::shell {

Builder Builder::with_defaults() { return Builder(make_ipc_key()); }

}  // namespace kelp::shell
