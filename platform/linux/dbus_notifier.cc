// Notifications through the session bus's org.freedesktop.Notifications, the
// service every Linux desktop's notification server answers on (GNOME
// Shell, Plasma, dunst, mako, xfce4-notifyd). GIO's GNotification is not an
// option: it needs the program to be a GApplication registered on the bus
// under an id of its own.
//
// All D-Bus work happens on one thread of the notifier's own, around a main
// context of its own: a private connection to the bus (a bus that goes away
// closes only that, and nothing of GTK's or WebKit's is shared), the calls,
// and the service's signals. notify() hands its request to that thread and
// waits for the outcome, a bounded time; the thread handles one request at
// a time, so a later notification of a column always knows the id of the
// one before it.

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/linux_env.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Quorvel";
// The names the package installs its icon and desktop entry under.
constexpr const char* kAppIcon = "quorvel";
constexpr const char* kDesktopEntry = "quorvel";
// How long notify() waits past its bound for the thread to report.
constexpr std::chrono::milliseconds kReportGrace{500};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Text a D-Bus string can carry: no NUL, valid UTF-8 (a lone surrogate from
// the page's text becomes U+FFFD).
std::string bus_text(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '\0') plain += c;
  }
  gchar* valid = g_utf8_make_valid(plain.data(), static_cast<gssize>(plain.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

struct Request {
  std::string key;
  std::string summary;
  std::string body;
  Clock::time_point deadline;
  // "" when shown, else the message for the caller.
  std::promise<std::string> outcome;
};

// What the thread works with. Lives until the process ends: the thread
// holds it.
class State {
 public:
  explicit State(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Any thread. Throws NotifierError when the thread can't be started.
  std::future<std::string> submit(std::string key, std::string summary, std::string body,
                                  const std::shared_ptr<State>& self) {
    auto request = std::make_shared<Request>();
    request->key = std::move(key);
    request->summary = std::move(summary);
    request->body = std::move(body);
    request->deadline = Clock::now() + timeout_;
    std::future<std::string> outcome = request->outcome.get_future();
    std::lock_guard lock(mutex_);
    if (context_ == nullptr) start(self);
    queue_.push_back(std::move(request));
    // An idle source rather than g_main_context_invoke, which may run the
    // function on the calling thread while the notifier's has not yet taken
    // its context.
    GSource* wake = g_idle_source_new();
    g_source_set_callback(
        wake,
        [](gpointer data) {
          static_cast<State*>(data)->next();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(wake, context_);
    g_source_unref(wake);
    return outcome;
  }

  void set_click_handler(Notifier::ClickHandler handler) {
    std::lock_guard lock(mutex_);
    on_click_ = std::move(handler);
  }

 private:
  void start(const std::shared_ptr<State>& self) {
    GMainContext* context = g_main_context_new();
    try {
      std::thread([self, context] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
      }).detach();
    } catch (const std::system_error& e) {
      g_main_context_unref(context);
      throw NotifierError(std::string("notifications: can't start: ") + e.what());
    }
    context_ = context;
  }

  // --- Everything below runs on the notifier's thread. ---

  // Milliseconds left of the current request's bound, at least 1.
  int remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(current_->deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
  }

  // Takes up the next request unless one is under way.
  void next() {
    while (!current_) {
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        current_ = std::move(queue_.front());
        queue_.pop_front();
      }
      if (Clock::now() >= current_->deadline) {
        // Its caller has given up; the service is not asked any more.
        finish(timed_out());
        continue;
      }
      if (bus_ == nullptr) {
        connect();
      } else if (!capabilities_known_) {
        ask_capabilities();
      } else {
        send();
      }
    }
  }

  void finish(std::string error) {
    current_->outcome.set_value(std::move(error));
    current_.reset();
  }

  // Ends the current request and takes up the next.
  void finish_and_go_on(std::string error) {
    finish(std::move(error));
    next();
  }

  std::string timed_out() const {
    return "notifications: the notification service did not answer within " + std::to_string(timeout_.count()) +
           " ms";
  }

  std::string failure(const GError* error, const char* doing) const {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return timed_out();
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      return "notifications: the desktop has no notification service";
    }
    ErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return std::string("notifications: ") + doing + ": " + copy->message;
  }

  void connect() {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (address == nullptr) {
      ErrorPtr error(raw);
      return finish_and_go_on(std::string("notifications: can't reach the session bus: ") + error->message);
    }
    connecting_ = g_cancellable_new();
    connect_timer_ = g_timeout_source_new(static_cast<guint>(remaining_ms()));
    g_source_set_callback(
        connect_timer_,
        [](gpointer data) {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        connecting_, nullptr);
    g_source_attach(connect_timer_, g_main_context_get_thread_default());
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, connecting_, on_connected, this);
    g_free(address);
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<State*>(data);
    g_source_destroy(self->connect_timer_);
    g_source_unref(self->connect_timer_);
    self->connect_timer_ = nullptr;
    g_object_unref(self->connecting_);
    self->connecting_ = nullptr;
    GError* raw = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &raw);
    if (bus == nullptr) {
      ErrorPtr error(raw);
      std::string message = self->failure(error.get(), "can't reach the session bus");
      return self->finish_and_go_on(std::move(message));
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), self);
    // Subscribed on this thread, so the signals arrive here. From any
    // sender: on_signal believes only the one that showed our notifications.
    for (const char* name : {"ActionInvoked", "ActivationToken", "NotificationClosed"}) {
      g_dbus_connection_signal_subscribe(bus, nullptr, kInterface, name, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
    }
    // Another server taking the name knows none of our ids, and may read
    // markup where the last did not.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                       "/org/freedesktop/DBus", kService, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_owner_changed, self, nullptr);
    self->bus_ = bus;
    self->ask_capabilities();
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               gpointer data) {
    auto* self = static_cast<State*>(data);
    self->capabilities_known_ = false;
    self->forget_shown();
  }

  static void on_bus_closed(GDBusConnection* bus, gboolean, GError*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->bus_ != bus) return;
    // A later request connects anew. The ids shown so far are forgotten:
    // their clicks could not arrive any more.
    g_signal_handlers_disconnect_by_data(bus, self);
    g_object_unref(bus);
    self->bus_ = nullptr;
    self->capabilities_known_ = false;
    self->forget_shown();
  }

  // Whether the service reads markup in the body decides whether the body
  // is escaped: one that doesn't would show the escapes.
  void ask_capabilities() {
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, remaining_ms(), nullptr, on_capabilities, this);
  }

  static void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<State*>(data);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    if (reply == nullptr) {
      ErrorPtr error(raw);
      return self->finish_and_go_on(self->failure(error.get(), "the notification service failed"));
    }
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    bool markup = false;
    while (g_variant_iter_next(names, "&s", &name)) markup = markup || g_str_equal(name, "body-markup");
    g_variant_iter_free(names);
    g_variant_unref(reply);
    self->markup_ = markup;
    self->capabilities_known_ = true;
    self->send();
  }

  void send() {
    const Request& request = *current_;
    auto known = id_by_key_.find(request.key);
    const guint32 replaces = known != id_by_key_.end() ? known->second : 0;
    const std::string summary = bus_text(request.summary);
    const std::string body = markup_ ? escape_notification_markup(bus_text(request.body)) : bus_text(request.body);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the click on the notification itself; servers show no
    // button for it.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Show");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));

    GDBusMessage* message = g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
    g_dbus_message_set_body(message, g_variant_new("(susssasa{sv}i)", kAppName, replaces, kAppIcon, summary.c_str(),
                                                   body.c_str(), &actions, &hints, -1));
    // A message of its own rather than a plain call: its answer names the
    // service's connection, the one sender whose clicks are believed.
    g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, remaining_ms(), nullptr,
                                              nullptr, on_notified, this);
    g_object_unref(message);
  }

  static void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<State*>(data);
    GError* raw = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(bus), result, &raw);
    if (reply != nullptr && g_dbus_message_to_gerror(reply, &raw)) {
      g_object_unref(reply);
      reply = nullptr;
    }
    if (reply == nullptr) {
      ErrorPtr error(raw);
      return self->finish_and_go_on(self->failure(error.get(), "the notification service refused the notification"));
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
      g_object_unref(reply);
      return self->finish_and_go_on("notifications: the notification service gave a malformed answer");
    }
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    const char* sender = g_dbus_message_get_sender(reply);
    std::string server = sender != nullptr ? sender : "";
    g_object_unref(reply);
    if (server != self->server_) {
      // Another connection answers now (the service was restarted): the ids
      // of the old one mean nothing to it.
      self->forget_shown();
      self->server_ = server;
    }
    const std::string& key = self->current_->key;
    auto earlier = self->id_by_key_.find(key);
    if (earlier != self->id_by_key_.end() && earlier->second != id) self->key_by_id_.erase(earlier->second);
    self->id_by_key_[key] = id;
    self->key_by_id_[id] = key;
    self->finish_and_go_on("");
  }

  void forget_shown() {
    id_by_key_.clear();
    key_by_id_.clear();
    tokens_.clear();
    server_.clear();
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Only the service that showed our notifications speaks for them.
    if (sender == nullptr || self->server_.empty() || self->server_ != sender) return;
    if (g_str_equal(name, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto shown = self->key_by_id_.find(id);
      if (shown == self->key_by_id_.end()) return;
      self->id_by_key_.erase(shown->second);
      self->key_by_id_.erase(shown);
      self->tokens_.erase(id);
    } else if (g_str_equal(name, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* token = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &token);
      if (self->key_by_id_.contains(id)) self->tokens_[id] = token;
    } else if (g_str_equal(name, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      auto shown = self->key_by_id_.find(id);
      if (!g_str_equal(action, "default") || shown == self->key_by_id_.end()) return;
      std::string token;
      if (auto given = self->tokens_.find(id); given != self->tokens_.end()) {
        token = std::move(given->second);
        self->tokens_.erase(given);
      }
      Notifier::ClickHandler handler;
      {
        std::lock_guard lock(self->mutex_);
        handler = self->on_click_;
      }
      if (handler) handler(shown->second, token);
    }
  }

  const std::chrono::milliseconds timeout_;

  std::mutex mutex_;
  // Made with the thread, on the first request.
  GMainContext* context_ = nullptr;
  std::deque<std::shared_ptr<Request>> queue_;
  Notifier::ClickHandler on_click_;

  // The thread's own.
  std::shared_ptr<Request> current_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* connecting_ = nullptr;
  GSource* connect_timer_ = nullptr;
  bool capabilities_known_ = false;
  bool markup_ = false;
  // The unique name of the connection that answered the last notification.
  std::string server_;
  std::map<std::string, guint32> id_by_key_;
  std::map<guint32, std::string> key_by_id_;
  std::map<guint32, std::string> tokens_;
};

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::chrono::milliseconds timeout) : state_(std::make_shared<State>(timeout)) {}

  void notify(const std::string& key, const std::string& summary, const std::string& body) override {
    std::future<std::string> outcome = state_->submit(key, summary, body, state_);
    if (outcome.wait_for(state_->timeout() + kReportGrace) != std::future_status::ready) {
      throw NotifierError("notifications: the notification service did not answer within " +
                          std::to_string(state_->timeout().count()) + " ms");
    }
    std::string error = outcome.get();
    if (!error.empty()) throw NotifierError(error);
  }

  void set_click_handler(ClickHandler handler) override { state_->set_click_handler(std::move(handler)); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Notifier> make_dbus_notifier(std::chrono::milliseconds timeout) {
  return std::make_unique<DbusNotifier>(timeout);
}

}  // namespace platform
