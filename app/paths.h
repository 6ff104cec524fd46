// Where the program finds what ships with it.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace app {

// The resource directory joined with relative_path: the package's directory
// when packaged, else the working directory made absolute. Throws
// std::runtime_error when the working directory can't be determined (it was
// removed).
std::string resource_path(std::string_view relative_path, const platform::PackageInfo& package);

}  // namespace app
