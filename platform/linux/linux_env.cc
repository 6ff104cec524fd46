#include "platform/linux/linux_env.h"

#include <glib.h>

#include "platform/posix/posix.h"
#include "platform/shared_key_reads.h"

namespace platform {

namespace {

class LinuxEnv final : public Env {
 public:
  PackageInfo package_info() override { return linux_package_info(); }
  std::string home_directory() override { return posix::home_directory(); }
  void make_folder(const std::string& path) override { posix::make_folder(path); }
  void write_line(std::string_view line) override { posix::write_line(line); }
  CredentialStore& credential_store() override { return *keys_; }
  Notifier& notifier() override { return *notifier_; }
  void open_in_browser(const std::string& url) override { gio_open_in_browser(url); }
  std::string system_proxy_for(const std::string& url) override { return gio_system_proxy_for(url); }
  std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, BridgeHandler& handler) override {
    return make_gtk_web_window(options, handler);
  }

 private:
  // Holds only its time-out: the keyring is reached on each call.
  const std::unique_ptr<CredentialStore> keys_ = std::make_unique<SharedKeyReads>(make_secret_credential_store());
  const std::unique_ptr<Notifier> notifier_ = make_dbus_notifier();
};

std::vector<const char*>& tuning_set() {
  static std::vector<const char*> names;
  return names;
}

// The web engine's script heap is collected whole every time. A young-
// generation collection leaves what older script objects hold to a full
// one, and the engine starts a full one by the size of its own heap alone:
// the page's heap lives in about 10 MB, but with young-generation
// collections it grew to 60-70 MB of dead post data before the first full
// one, and the web process by 80 MB with it. Whole collections of a heap
// that small cost little. The web processes inherit the environment; it is
// set here, before any thread or process starts, and a value already set
// stands. It is meant for the web engine alone: a browser the deck opens
// must not run that way (gio_open_in_browser leaves it out).
void tune_web_engine() {
  static constexpr const char* kGenerationalCollections = "JSC_useGenerationalGC";
  if (g_getenv(kGenerationalCollections) != nullptr) return;
  if (g_setenv(kGenerationalCollections, "0", TRUE)) tuning_set().push_back(kGenerationalCollections);
}

}  // namespace

const std::vector<const char*>& web_engine_tuning() { return tuning_set(); }

Env& default_env() {
  static Env* env = [] {
    tune_web_engine();
    return new LinuxEnv;
  }();
  return *env;
}

}  // namespace platform
