#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bridge_script.h"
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

class GtkWebWindow;

// Strings longer than this (as JSON text) in a long page value reach the
// page as strings of their own.
constexpr std::size_t kLongStringBytes = 64 * 1024;

// Whether text is UTF-8 that a string argument can carry.
bool utf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// Hands a long answer's value to the page (as long page calls go), then
// calls reply with the number the page keeps it under.
void send_answer_in_pieces(GtkWebWindow& window, PageText text, std::function<void(double id)> reply);

// One call from the page awaiting its answer. The WebKit objects are only
// touched on the main thread; answer() may run on any thread and only posts.
// When the last copy of the call's callbacks goes away unanswered, the page's
// promise is rejected rather than left pending.
class PendingReply {
 public:
  PendingReply(GtkWebWindow& window, WebKitScriptMessageReply* reply, JSCContext* context)
      : window_(window), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    try {
      answer(false, "the call ended without an answer");
    } catch (...) {
    }
  }

  void answer(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    GtkWebWindow& window = window_;
    if (ok && text.size() > kPageCallPieceBytes && utf8(text)) {
      // The page takes an answer as long as this the way it takes a long
      // page call; the promise is then answered with the number the value
      // is kept under. Its long strings are found here, off the main thread.
      post(window_, [&window, reply = reply_, context = context_,
                     split = take_out_long_strings(std::move(text), kLongStringBytes)]() mutable {
        send_answer_in_pieces(window, std::move(split), [reply, context](double id) {
          JSCValue* value = jsc_value_new_number(context, id);
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
      });
      return;
    }
    post(window_, [reply = reply_, context = context_, ok, text = std::move(text)]() mutable {
      if (ok) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        gchar* valid = g_utf8_make_valid(text.c_str(), -1);
        webkit_script_message_reply_return_error_message(reply, valid);
        g_free(valid);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  static void post(GtkWebWindow& window, std::function<void()> task);

  GtkWebWindow& window_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class GtkWebWindow final : public WebWindow {
 public:
  GtkWebWindow(const WindowOptions& options, BridgeHandler& handler) : handler_(handler) {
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

  // The text goes as the string argument `a` of a small function that reads
  // it (page_call_body); the function's name is ours, never outside input.
  // Calls reach the page in the order made; a long text goes in pieces
  // (kPageCallPieceBytes), the next one sent when the page has taken the one
  // before, and calls made meanwhile wait their turn.
  void call_function(const std::string& function, std::string argument_json, bool if_defined) override {
    if (view_ == nullptr) return;
    PageCall call;
    call.function = function;
    call.if_defined = if_defined;
    if (!utf8(argument_json)) {
      // Not text a string argument can carry; as script it still can be.
      call.as_script = true;
    } else if (argument_json.size() > kPageCallPieceBytes) {
      // Its long strings are found off the main thread; the call keeps its
      // place meanwhile.
      call.ready = false;
      outgoing_.push_back(std::move(call));
      PageCall* waiting = &outgoing_.back();  // stays put until it is sent
      auto split = [this, waiting](std::string text) {
        PageText found = take_out_long_strings(std::move(text), kLongStringBytes);
        post([this, waiting, found = std::move(found)]() mutable {
          waiting->text = std::move(found);
          waiting->ready = true;
          if (!waiting_) send_calls();
        });
      };
      auto text = std::make_shared<std::string>(std::move(argument_json));
      try {
        std::thread([split, text] { split(std::move(*text)); }).detach();
      } catch (const std::system_error&) {
        split(std::move(*text));
      }
      return;
    }
    call.text.json = std::move(argument_json);
    outgoing_.push_back(std::move(call));
    if (!waiting_) send_calls();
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
    auto pending = std::make_shared<PendingReply>(*self, reply, jsc_value_get_context(value));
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
    static_cast<GtkWebWindow*>(data)->view_ = nullptr;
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

  friend void send_answer_in_pieces(GtkWebWindow&, PageText, std::function<void(double)>);

  struct PageCall {
    std::string function;
    bool if_defined = false;
    // The value's text, long strings taken out.
    PageText text;
    // Not yet split (off the main thread): it and the calls after it wait.
    bool ready = true;
    // Sent as script text (text.json), which the page compiles.
    bool as_script = false;
    // An answer's value rather than a call: kept in the page under this
    // number (above 0), and `answered` called once the page has it.
    double answer = 0;
    std::function<void(double id)> answered;
  };

  // Sends the queued calls in order. One that goes in pieces (each long
  // string, then the text) sends its next piece and returns: the rest waits
  // for on_piece_taken.
  void send_calls() {
    while (view_ != nullptr && !outgoing_.empty()) {
      PageCall& call = outgoing_.front();
      if (!call.ready) return;
      PageText& text = call.text;
      if (call.as_script) {
        std::string script = call.if_defined ? "if (typeof " + call.function + " === \"function\") " : "";
        evaluate_script(script + call.function + "(" + text.json + ")");
        outgoing_.pop_front();
        continue;
      }
      const bool strings = !text.strings.empty();
      if (part_ < text.strings.size()) {
        const std::string& value = text.strings[part_];
        const std::size_t end = piece_end(value, sent_, kPageCallPieceBytes);
        call_in_page(page_string_piece_body(part_), std::string_view(value).substr(sent_, end - sent_), nullptr,
                     true);
        sent_ = end;
        if (end == value.size()) {
          ++part_;
          sent_ = 0;
        }
        return;
      }
      const std::size_t end = piece_end(text.json, sent_, kPageCallPieceBytes);
      const std::string_view piece = std::string_view(text.json).substr(sent_, end - sent_);
      if (end < text.json.size()) {
        call_in_page(page_piece_body(), piece, nullptr, true);
        sent_ = end;
        return;
      }
      const bool after_pieces = sent_ > 0;
      // A short call goes without waiting for the page: the engine keeps
      // the order of what it is sent. An answer waits, to be answered after.
      const bool wait = strings || after_pieces || call.answer > 0;
      call_in_page(call.answer > 0 ? page_answer_body(call.answer, after_pieces, strings)
                                   : page_call_body(call.function, call.if_defined, after_pieces, strings),
                   piece, strings ? &text.paths : nullptr, wait);
      if (call.answer > 0) finishing_ = std::move(call);
      outgoing_.pop_front();
      part_ = 0;
      sent_ = 0;
      if (wait) return;
    }
  }

  // Runs body in the page with `a` set to text (and `p` to *paths); with
  // wait, send_calls goes on once the page has run it.
  void call_in_page(const std::string& body, std::string_view text, const std::string* paths, bool wait) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "a", g_variant_new_take_string(g_strndup(text.data(), text.size())));
    if (paths != nullptr) g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(paths->c_str()));
    waiting_ = wait;
    webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   wait ? on_piece_taken : nullptr, wait ? this : nullptr);
  }

  // The window outlives its loop (it is never destroyed while the program
  // runs), so `this` is still good here.
  static void on_piece_taken(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    auto* self = static_cast<GtkWebWindow*>(data);
    self->waiting_ = false;
    if (self->finishing_) {
      PageCall done = std::move(*self->finishing_);
      self->finishing_.reset();
      done.answered(done.answer);
    }
    self->send_calls();
  }

  BridgeHandler& handler_;
  std::string page_uri_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Page calls not yet sent, in order. Of the first one, the strings before
  // part_ are in the page already, and sent_ bytes of the one at part_ (or
  // of the text, past the last string).
  std::deque<PageCall> outgoing_;
  std::size_t part_ = 0;
  std::size_t sent_ = 0;
  bool waiting_ = false;
  // An answer whose last piece is on its way.
  std::optional<PageCall> finishing_;
  double last_answer_ = 0;
};

void send_answer_in_pieces(GtkWebWindow& window, PageText text, std::function<void(double id)> reply) {
  GtkWebWindow::PageCall call;
  call.text = std::move(text);
  call.answer = ++window.last_answer_;
  call.answered = std::move(reply);
  window.outgoing_.push_back(std::move(call));
  if (!window.waiting_) window.send_calls();
}

void PendingReply::post(GtkWebWindow& window, std::function<void()> task) { window.post(std::move(task)); }

}  // namespace

std::unique_ptr<WebWindow> make_gtk_web_window(const WindowOptions& options, BridgeHandler& handler) {
  return std::make_unique<GtkWebWindow>(options, handler);
}

}  // namespace platform
