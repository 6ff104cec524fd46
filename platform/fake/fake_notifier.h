// A notifier for tests: records what it is asked to show, can be made to
// fail, and clicks a notification when the test asks. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace platform {

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    std::string key;
    std::string summary;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  // Records the notification, or throws NotifierError while failing.
  void notify(const std::string& key, const std::string& summary, const std::string& body) override;
  void set_click_handler(ClickHandler handler) override;

  // While set, notify() throws NotifierError with message and records nothing.
  void set_failure(std::string message);
  // Calls the click handler as a click on key's notification would, on the
  // calling thread. Returns false (and calls nothing) when none was shown
  // for key or no handler is set.
  bool click(const std::string& key, const std::string& activation_token = "");

  // Every notification shown, in order.
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::string failure_;
  ClickHandler handler_;
};

}  // namespace platform
