#include "platform/linux/linux_env.h"

#include <gio/gio.h>

#include <stdexcept>

namespace platform {

void gio_open_in_browser(const std::string& url) {
  // GIO would see the text only up to the first NUL and open another address.
  if (url.find('\0') != std::string::npos) {
    throw std::invalid_argument("the address holds a NUL character");
  }
  // The handler inherits the program's environment, except what the
  // program set there for its web engine alone.
  g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
  for (const char* name : web_engine_tuning()) g_app_launch_context_unsetenv(context, name);
  // Returns once the handler is spawned; no shell is involved. A missing
  // handler is not reported to the caller.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error)) g_clear_error(&error);
}

}  // namespace platform
