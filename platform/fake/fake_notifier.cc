/*
 * Appends notifications to a list, or throws while a failure message is set, and plays clicks
 * against that list, with mutex_ guarding all of it.
 */
#include "platform/fake/fake_notifier.h"

#include <algorithm>
#include <utility>

namespace platform {

void FakeNotifier::notify(const std::string& key, const std::string& summary, const std::string& body) {
  std::lock_guard lock(mutex_);
  // An empty message means no failure, so set_failure("") makes notify() record again.
  if (!failure_.empty()) throw NotifierError(failure_);
  shown_.push_back({key, summary, body});
}

void FakeNotifier::set_click_handler(ClickHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeNotifier::set_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

bool FakeNotifier::click(const std::string& key, const std::string& activation_token) {
  ClickHandler handler;
  {
    std::lock_guard lock(mutex_);
    const bool known = std::any_of(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.key == key; });
    if (!known || !handler_) return false;
    // Copied so that it runs with mutex_ released; the handler may then call notify() or
    // set_click_handler() without deadlock.
    handler = handler_;
  }
  handler(key, activation_token);
  return true;
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace platform
