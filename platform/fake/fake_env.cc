/*
 * Hands home directory and folder calls to the real POSIX code, so folders are made on disk, while
 * written lines and opened addresses go into vectors under mutex_, from which the accessors return
 * copies.
 */
#include "platform/fake/fake_env.h"

#include "platform/fake/fake_web_window.h"
#include "platform/posix/posix.h"

namespace platform {

std::string FakeEnv::home_directory() { return posix::home_directory(); }

void FakeEnv::make_folder(const std::string& path) { posix::make_folder(path); }

void FakeEnv::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

void FakeEnv::open_in_browser(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
}

// The options and the handler are ignored: this window makes no calls to the handler.
std::unique_ptr<WebWindow> FakeEnv::make_web_window(const WindowOptions&, BridgeHandler&) {
  return std::make_unique<FakeWebWindow>();
}

std::vector<std::string> FakeEnv::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> FakeEnv::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace platform
