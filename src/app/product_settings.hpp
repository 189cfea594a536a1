#pragma once
// The settings compiled into this build, from the KELP_* CMake options
// (product_settings.cpp.in). Each executable links the one settings library it runs with.

#include "core/settings.hpp"

namespace kelp {

// Called once by each executable's entry.
Settings product_settings();

}  // namespace kelp
