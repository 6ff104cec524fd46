#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/page_channel.h"
#include "platform/linux/linux_env.h"
#include "platform/posix/languages.h"

namespace platform {
namespace {

// The page talks to us through this handler only; the shim below is its one
// intended caller.
constexpr const char* kHandlerName = "quorvel";

void run_task(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main loop task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main loop task failed\n");
  }
}

// A call's reply object, released when its last holder lets go: on the
// main thread (or never, once the loop has ended and the process ends).
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void resolve(const PageAnswer& answer) {
    JSCValue* value = answer.kept > 0 ? jsc_value_new_number(context_, static_cast<double>(answer.kept))
                                      : jsc_value_new_string(context_, answer.text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void reject(const std::string& message) {
    gchar* valid = g_utf8_make_valid(message.c_str(), -1);
    webkit_script_message_reply_return_error_message(reply_, valid);
    g_free(valid);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// One call from the page awaiting its answer. answer() may run on any
// thread: the channel carries a result to the page, and a failure is posted
// to the main thread. When the last copy of the call's callbacks goes away
// unanswered, the page's promise is rejected rather than left pending.
class PendingReply {
 public:
  PendingReply(PageChannel& channel, PageScripts& main, WebKitScriptMessageReply* reply, JSCContext* context)
      : channel_(channel), main_(main), reply_(std::make_shared<ReplyHandle>(reply, context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    try {
      answer(false, "the call ended without an answer");
    } catch (...) {
    }
  }

  // The reply goes with the answer, so that its last holder lets it go on
  // the main thread (WebKit's objects are not to be released elsewhere),
  // not this object, whose last copy may go on a bridge thread.
  void answer(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    if (ok) {
      channel_.answer(std::move(text), [reply = std::move(reply_)](PageAnswer answer) { reply->resolve(answer); });
    } else {
      main_.post([reply = std::move(reply_), text = std::move(text)] { reply->reject(text); });
    }
  }

 private:
  PageChannel& channel_;
  PageScripts& main_;
  std::shared_ptr<ReplyHandle> reply_;
  std::atomic<bool> answered_{false};
};

class GtkWebWindow final : public WebWindow, private PageScripts {
 public:
  GtkWebWindow(const WindowOptions& options, BridgeHandler& handler) : handler_(handler), channel_(*this) {
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(options.page_path.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string message = std::string("bad page path: ") + error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    page_uri_ = uri;
    g_free(uri);

    // Ephemeral: nothing of the page's storage or cache goes to disk.
    WebKitWebContext* context = nullptr;
    if (options.page_memory_mb > 0) {
      // Past these shares of the budget the web process lets go of its
      // caches and asks for a collection of its script heap, which the
      // engine then runs by its own rule (see tune_web_engine in
      // linux_env.cc for what keeps that heap small).
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
      WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
      webkit_memory_pressure_settings_set_memory_limit(pressure, options.page_memory_mb);
      webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
      webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.45);
      webkit_memory_pressure_settings_set_poll_interval(pressure, 5.0);
      context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                "memory-pressure-settings", pressure, nullptr));
      webkit_memory_pressure_settings_free(pressure);
      g_object_unref(data);
    } else {
      context = webkit_web_context_new_ephemeral();
    }
    set_preferred_languages(context);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    std::string shim = bridge_script(kHandlerName, options.bridge_methods);
    WebKitUserScript* script =
        webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Software rendering: the web process needs far less memory without the
    // GPU path, and the page is plain 2D.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         static_cast<gboolean>(options.automation), nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);

    GdkRGBA background;
    if (gdk_rgba_parse(&background, options.background.c_str())) {
      webkit_web_view_set_background_color(view_, &background);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_close), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view_, page_uri_.c_str());
  }

  void evaluate_script(std::string script) override {
    // A push can still be queued behind the close, in the very iteration of
    // the loop that destroyed the view: the page has gone, so it is dropped.
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void call_function(const std::string& function, std::string argument_json, bool if_defined) override {
    channel_.call(function, std::move(argument_json), if_defined);
  }

  // An idle source rather than g_main_context_invoke: the latter runs the
  // task at once when called on the main thread, which would answer a call
  // from inside its own message handler.
  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          run_task(*static_cast<std::function<void()>*>(data));
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }

  void present(const std::string& activation_token) override {
    if (view_ == nullptr) return;
    // The token carries the time of the user's click (X11) or lets the
    // compositor hand over the focus (Wayland); without it the desktop may
    // only mark the window as wanting attention.
    if (!activation_token.empty() && g_utf8_validate(activation_token.c_str(), -1, nullptr)) {
      gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
    }
    gtk_window_present(GTK_WINDOW(window_));
  }

  void run() override {
    gtk_widget_show_all(window_);
    gtk_main();
  }

 private:
  // The user's languages as the environment names them, also when the
  // system lacks the locale's data (the engine would otherwise take the
  // C locale that the C library then falls back to): the page reads them
  // from navigator.language(s).
  static void set_preferred_languages(WebKitWebContext* context) {
    const std::vector<std::string> tags = posix::preferred_languages_from_environment();
    if (tags.empty()) return;
    std::vector<const gchar*> list;
    for (const std::string& tag : tags) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
  }

  // The window outlives its loop (it is never destroyed while the program
  // runs), so the channel's callbacks stay good.
  void run_async(const std::string& body, const PageArguments& args, std::function<void()> done) override {
    if (view_ == nullptr) return;
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, text] : args) {
      g_variant_builder_add(&values, "{sv}", std::string(name).c_str(),
                            g_variant_new_take_string(g_strndup(text.data(), text.size())));
    }
    auto* heap = done ? new std::function<void()>(std::move(done)) : nullptr;
    // The engine reads the arguments before it returns and takes no
    // reference of its own, not even the floating one: unless it is sunk and
    // dropped here, every call's value (the whole push) stays for good.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&values));
    webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()), arguments,
                                                   nullptr, nullptr, nullptr, heap != nullptr ? on_run : nullptr, heap);
    g_variant_unref(arguments);
  }

  static void on_run(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    run_task(*done);
  }

  // The page itself, or a jump to a fragment within it.
  bool is_page(std::string_view uri) const {
    std::string_view base = uri.substr(0, uri.find('#'));
    return base == page_uri_;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    std::size_t newline = text.find('\n');
    if (newline == std::string::npos) {
      webkit_script_message_reply_return_error_message(reply, "malformed call");
      return TRUE;
    }
    PageScripts& main = *self;
    auto pending = std::make_shared<PendingReply>(self->channel_, main, reply, jsc_value_get_context(value));
    BridgeCall call;
    call.name = text.substr(0, newline);
    call.args_json = text.substr(newline + 1);
    call.resolve = [pending](std::string result) { pending->answer(true, std::move(result)); };
    call.reject = [pending](std::string message) { pending->answer(false, std::move(message)); };
    pending.reset();
    try {
      self->handler_.handle(std::move(call));
    } catch (const std::exception& e) {
      // The handler did not take the call; its callbacks are gone with it and
      // the pending reply rejects itself.
      std::fprintf(stderr, "bridge handler failed: %s\n", e.what());
    }
    return TRUE;
  }

  // Only the page itself may load, in the top frame or any subframe: no
  // other document (srcdoc and data: frames included) gets to run next to
  // the bridge. A link the user clicks to an address that opens_in_browser
  // takes goes to the system browser instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->is_page(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action)) {
      open_web_address(target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open with a user gesture arrives here without a policy decision.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    if (webkit_navigation_action_is_user_gesture(action)) {
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr) open_web_address(uri);
    }
    return nullptr;
  }

  static void open_web_address(std::string_view uri) {
    if (!opens_in_browser(uri)) return;
    try {
      gio_open_in_browser(std::string(uri));
    } catch (const std::exception&) {
    }
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->view_ = nullptr;
    self->channel_.close();
    gtk_main_quit();
  }

  static void on_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    gtk_widget_destroy(self->window_);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quorvel");
    webkit_application_info_set_version(info, 3, 2, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
  }

  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkWebWindow*>(data)->view_;
  }

  BridgeHandler& handler_;
  std::string page_uri_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  PageChannel channel_;
};

}  // namespace

std::unique_ptr<WebWindow> make_gtk_web_window(const WindowOptions& options, BridgeHandler& handler) {
  return std::make_unique<GtkWebWindow>(options, handler);
}

}  // namespace platform
