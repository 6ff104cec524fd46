// An Env for tests, with no display and no desktop: this POSIX system's home
// directory and folders; standard output kept in memory; an in-memory credential store
// (keys); notifications recorded (notifications); a browser that records what it is asked to open; no proxy; and
// windows that record the scripts evaluated in them (FakeWebWindow). A test
// that needs another behaviour overrides that member. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fake_notifier.h"

namespace platform {

class FakeEnv : public Env {
 public:
  PackageInfo package_info() override { return {}; }
  std::string home_directory() override;
  void make_folder(const std::string& path) override;
  void write_line(std::string_view line) override;
  CredentialStore& credential_store() override { return keys; }
  Notifier& notifier() override { return notifications; }
  void open_in_browser(const std::string& url) override;
  std::string system_proxy_for(const std::string&) override { return {}; }
  std::unique_ptr<WebWindow> make_web_window(const WindowOptions& options, BridgeHandler& handler) override;

  // The addresses open_in_browser was given, and the lines written, in order.
  std::vector<std::string> opened() const;
  std::vector<std::string> lines() const;

  FakeCredentialStore keys;
  FakeNotifier notifications;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::string> lines_;
};

}  // namespace platform
