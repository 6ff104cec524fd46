// Facts about how the program was installed.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct PackageInfo {
  bool packaged = false;
  // The directory that holds what ships with the program (the page among
  // it) when packaged; nullopt otherwise.
  std::optional<std::string> resource_dir;
  // True where a packaged program must send its own output to the null
  // device (macOS).
  bool silence_output = false;
};

PackageInfo package_info();

}  // namespace platform
