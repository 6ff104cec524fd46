/*
 * Builds the path of a shipped file from a base directory chosen by the package information.
 */
#include "app/paths.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace app {

std::string resource_path(std::string_view relative_path, const platform::PackageInfo& package) {
  std::filesystem::path dir;
  // A packaged program without a resource directory uses the working directory too.
  if (package.packaged && package.resource_dir) {
    dir = *package.resource_dir;
  } else {
    std::error_code ec;
    dir = std::filesystem::current_path(ec);
    if (ec) throw std::runtime_error("the working directory can't be determined: " + ec.message());
  }
  return (dir / std::filesystem::path(relative_path)).string();
}

}  // namespace app
