// The desktop's notifications: one notification per key (a column), a later
// one for the same key taking the place of the earlier, and the user's click
// on one reported back with its key.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The notification service is missing, refused the notification, or did not
// answer in time.
class NotifierError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest summary and body, in code points, that the program sends:
// callers cut longer text before notify().
inline constexpr std::size_t kMaxNotificationSummary = 120;
inline constexpr std::size_t kMaxNotificationBody = 300;

// Every member may be called from any thread.
class Notifier {
 public:
  // key: the notification's key as notify() was given it. activation_token:
  // what the desktop gave with the user's action to let the program take the
  // focus (see WebWindow::present), or "".
  using ClickHandler = std::function<void(const std::string& key, const std::string& activation_token)>;

  virtual ~Notifier() = default;

  // Shows a notification with summary and body, both plain text, in place of
  // the one shown earlier for key, if any. Waits for the service's answer,
  // a few seconds at most; never call it on the main thread. Throws
  // NotifierError with a message meant for the user (nothing is shown then).
  virtual void notify(const std::string& key, const std::string& summary, const std::string& body) = 0;

  // Sets what runs when the user clicks a notification this notifier showed
  // (its body, not a button), in place of the handler set before. The
  // handler may be called on any thread and must not call notify().
  virtual void set_click_handler(ClickHandler handler) = 0;
};

// text with "&", "<" and ">" written as "&amp;", "&lt;" and "&gt;": the body
// as a notification service that reads markup shows it literally.
inline std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace platform
