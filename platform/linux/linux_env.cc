#include "platform/linux/linux_env.h"

#include "platform/posix/posix.h"

namespace platform {

namespace {

class LinuxEnv final : public Env {
 public:
  PackageInfo package_info() override { return linux_package_info(); }
  std::string home_directory() override { return posix::home_directory(); }
  void make_folder(const std::string& path) override { posix::make_folder(path); }
  void write_line(std::string_view line) override { posix::write_line(line); }
  CredentialStore& credential_store() override { return *keys_; }
  void open_in_browser(const std::string& url) override { gio_open_in_browser(url); }
  std::string system_proxy_for(const std::string& url) override { return gio_system_proxy_for(url); }
  std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, BridgeHandler& handler) override {
    return make_gtk_web_window(options, handler);
  }

 private:
  // Holds only its time-out: the keyring is reached on each call.
  const std::unique_ptr<CredentialStore> keys_ = make_secret_credential_store();
};

}  // namespace

Env& default_env() {
  static Env* env = new LinuxEnv;
  return *env;
}

}  // namespace platform
