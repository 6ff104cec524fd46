// Start-up: the bridge object (data folder, database, banner), then the
// window on the page, then the event loop until the window is closed.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

#include "app/api.h"
#include "app/bridge.h"
#include "app/paths.h"
#include "platform/env.h"

namespace {

void silence_output() {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) throw std::system_error(errno, std::generic_category(), "/dev/null");
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(null_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  close(null_fd);
}

}  // namespace

int main(int argc, char** argv) {
  // The one argument the program knows: a WebDriver session may drive the
  // window. Anything else (launchers add their own) is ignored.
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  try {
    platform::Env& platform = platform::default_env();
    const platform::PackageInfo package = platform.package_info();
    if (package.packaged && package.silence_output) silence_output();

    // Never destroyed: refresh workers and bridge threads may still use them
    // when the loop returns and the process quick-exits.
    app::ApiEnvironment env;
    env.platform = &platform;
    auto* api = new app::Api(std::move(env));

    platform::WindowOptions options;
    options.title = "Quorvel Enterprise Pro";
    options.page_path = app::resource_path("index.html", package);
    options.width = 1350;
    options.height = 880;
    options.background = "#1a1a1a";
    options.debug = false;
    options.automation = automation;
    // A deck of 20 columns of 200 cards keeps the web process at about
    // 90 MB of its own memory; the budget is a bound well above that.
    options.page_memory_mb = 400;
    options.bridge_methods = app::Api::operation_names();
    auto* bridge = new app::Bridge(*api);
    platform::WebWindow* window = platform.make_web_window(options, *bridge).release();
    api->janela_principal = window;
    window->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvel could not start: %s\n", e.what());
    std::fflush(stdout);
    return EXIT_FAILURE;
  }

  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(EXIT_SUCCESS);
}
