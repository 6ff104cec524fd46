// Everything the program asks of the platform, in one object. The backend
// that the build picks for the system defines default_env(); tests use
// FakeEnv (platform/fake/fake_env.h), or a subclass of it that changes one
// facility.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/notifier.h"
#include "platform/web_window.h"

namespace platform {

// Facts about how the program was installed.
struct PackageInfo {
  bool packaged = false;
  // The directory that holds what ships with the program (the page among
  // it) when packaged; nullopt otherwise.
  std::optional<std::string> resource_dir;
  // True where a packaged program must send its own output to the null
  // device (macOS).
  bool silence_output = false;
};

// Every member may be called from any thread, except make_web_window.
class Env {
 public:
  virtual ~Env() = default;

  virtual PackageInfo package_info() = 0;

  // The user's home directory: HOME when set (without a trailing "/"), else
  // the account database's entry for the current user, else "~".
  virtual std::string home_directory() = 0;

  // Creates the folder at path and every missing parent (mode 0777 less the
  // umask) when nothing exists at path; a link to a folder counts as the
  // folder. Throws std::runtime_error naming the folder and the cause.
  virtual void make_folder(const std::string& path) = 0;

  // Writes one line and a line feed to the program's standard output and
  // flushes; lines written at the same time never mix.
  virtual void write_line(std::string_view line) = 0;

  // The store holding the scraping-service key; every call gives up after
  // 10 seconds. Lives as long as the Env.
  virtual CredentialStore& credential_store() = 0;

  // The desktop's notifications. Lives as long as the Env.
  virtual Notifier& notifier() = 0;

  // Asks the system to open url in the default browser. Returns at once;
  // does not report whether a browser was started. Throws
  // std::invalid_argument for an address the system can't take whole.
  virtual void open_in_browser(const std::string& url) = 0;

  // The proxy the system's settings name for connections to url, as an
  // address the HTTPS client takes ("http://host:port", "socks5://host:port",
  // ...), or "" for a direct connection: when the settings say so, name no
  // proxy of a kind the client speaks, or can't be read in time. Looking up
  // may run the settings' auto-configuration script, so it can take a
  // moment; it is bounded.
  virtual std::string system_proxy_for(const std::string& url) = 0;

  // The main window, showing options.page_path; handler receives the page's
  // calls and must outlive the window. Main thread; throws when there is no
  // display.
  virtual std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, BridgeHandler& handler) = 0;
};

// The system's Env, made on first use and never destroyed (detached workers
// may use it while the process ends).
Env& default_env();

}  // namespace platform
