// The main job on built-in defaults, for a first-time user.
#pragma once

#include <string>

#include "driver/driver.h"

namespace tool {

void run_demo(const driver::Module& module, const std::string& folder);

}  // namespace tool
