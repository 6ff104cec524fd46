// Notifications over the session bus, against the test kit's stand-in
// notification server (tests/e2e/notification_service.py) on a private bus;
// run through platform_linux_keyring_run.sh.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/linux/linux_env.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/org/freedesktop/Notifications";

GDBusConnection* test_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// The stand-in server, started with a log of its own and ended by pid.
class Server {
 public:
  explicit Server(bool markup = true) {
    char pattern[] = "/tmp/quorvel-notifications-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    log_ = pattern;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/e2e/notification_service.py";
    std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), log_.c_str()};
    if (!markup) argv.push_back("--no-markup");
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("can't start the notification stand-in");
    // It prints "ready" once it owns the name.
    char line[16] = {};
    FILE* from = fdopen(out[0], "r");
    if (from == nullptr || fgets(line, sizeof line, from) == nullptr || std::string(line) != "ready\n") {
      throw std::runtime_error("the notification stand-in did not start");
    }
    fclose(from);
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Gone from the bus before the next test starts its own.
    for (int i = 0; i < 100 && owned(); ++i) g_usleep(20000);
  }

  static bool owned() {
    GVariant* reply = g_dbus_connection_call_sync(
        test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  // Each Notify the server got, in order.
  std::vector<json::Value> notified() const {
    std::vector<json::Value> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      json::Value call = json::parse(line);
      if (call.as_object().find("method")->as_string() == "Notify") calls.push_back(std::move(call));
    }
    return calls;
  }

  void control(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.Notifications", kPath,
                                                  "org.quorvel.test.Notifications", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error(message);
    }
    g_variant_unref(reply);
  }
  void click(guint32 id, const char* token = "") { control("Click", g_variant_new("(us)", id, token)); }
  void dismiss(guint32 id) { control("Close", g_variant_new("(u)", id)); }
  void stall(bool on) { control("Stall", g_variant_new("(b)", on)); }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

std::string text(const json::Value& call, const char* name) {
  return std::string(call.as_object().find(name)->as_string());
}
std::int64_t number(const json::Value& call, const char* name) { return *call.as_object().find(name)->as_int64(); }

// The clicks the notifier reports.
class Clicks {
 public:
  void listen(platform::Notifier& notifier) {
    notifier.set_click_handler([this](const std::string& key, const std::string& token) {
      std::lock_guard lock(mutex_);
      seen_.push_back(key + "|" + token);
      changed_.notify_all();
    });
  }
  // Waits for n clicks in all, a while at most; returns those seen.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Notifiers are never destroyed (their thread lives to the process's end).
platform::Notifier& new_notifier(std::chrono::milliseconds timeout = 3s) {
  return *platform::make_dbus_notifier(timeout).release();
}

TEST(DbusNotifier, OneNotificationPerColumnTheLaterReplacingTheEarlier) {
  Server server;
  platform::Notifier& notifier = new_notifier();
  notifier.notify("c1", "nasa: 3 new posts", "Liftoff <b>at</b> 5 & counting");
  notifier.notify("c2", "rust: 1 new post", "");
  notifier.notify("c1", "nasa: 1 new post", std::string("a\0b\xed\xa0\x80", 6));

  std::vector<json::Value> calls = server.notified();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(text(calls[0], "app_name"), "Quorvel");
  EXPECT_EQ(text(calls[0], "summary"), "nasa: 3 new posts");
  // The server reads markup: the body shows as plain text.
  EXPECT_EQ(text(calls[0], "body"), "Liftoff &lt;b&gt;at&lt;/b&gt; 5 &amp; counting");
  EXPECT_EQ(json::write(*calls[0].as_object().find("actions")), R"(["default", "Show"])");
  EXPECT_EQ(number(calls[0], "replaces_id"), 0);
  EXPECT_EQ(number(calls[1], "replaces_id"), 0);
  EXPECT_NE(number(calls[1], "id"), number(calls[0], "id"));
  EXPECT_EQ(number(calls[2], "replaces_id"), number(calls[0], "id"));
  // No NUL, and UTF-8 where the text had a lone surrogate.
  EXPECT_EQ(text(calls[2], "body"), "ab\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(DbusNotifier, AServerWithoutMarkupGetsTheTextAsItIs) {
  Server server(false);
  new_notifier().notify("c1", "a <b>", "x & <i>y</i>");
  std::vector<json::Value> calls = server.notified();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(text(calls[0], "summary"), "a <b>");
  EXPECT_EQ(text(calls[0], "body"), "x & <i>y</i>");
}

TEST(DbusNotifier, AClickOnOneOfItsNotificationsReportsItsColumn) {
  Server server;
  platform::Notifier& notifier = new_notifier();
  Clicks clicks;
  clicks.listen(notifier);
  notifier.notify("c1", "one", "");
  notifier.notify("c2", "two", "");
  std::vector<json::Value> calls = server.notified();
  const auto c1 = static_cast<guint32>(number(calls[0], "id"));
  const auto c2 = static_cast<guint32>(number(calls[1], "id"));

  server.click(c2, "startup-id_TIME123");
  EXPECT_EQ(clicks.wait(1), std::vector<std::string>{"c2|startup-id_TIME123"});

  // Not ours: an id it never showed, one the user dismissed, and a click
  // from a connection that is not the server's.
  server.click(c2 + c1 + 100);
  server.dismiss(c1);
  server.click(c1);
  g_dbus_connection_emit_signal(test_bus(), nullptr, kPath, "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", c2, "default"), nullptr);
  g_dbus_connection_flush_sync(test_bus(), nullptr, nullptr);
  // The token goes with its own click only.
  server.click(c2);
  EXPECT_EQ(clicks.wait(2), (std::vector<std::string>{"c2|startup-id_TIME123", "c2|"}));
  // c1, dismissed, is shown anew rather than replaced.
  notifier.notify("c1", "again", "");
  EXPECT_EQ(number(server.notified().back(), "replaces_id"), 0);
}

TEST(DbusNotifier, AMissingOrSilentServiceFailsTheCallInBoundedTime) {
  platform::Notifier& notifier = new_notifier(500ms);
  try {
    notifier.notify("c1", "t", "b");
    ADD_FAILURE() << "no service: the call must fail";
  } catch (const platform::NotifierError& e) {
    EXPECT_STREQ(e.what(), "notifications: the desktop has no notification service");
  }

  Server server;
  notifier.notify("c1", "t", "b");
  server.stall(true);
  const auto start = std::chrono::steady_clock::now();
  for (const char* key : {"c1", "c2"}) {
    try {
      notifier.notify(key, "t", "b");
      ADD_FAILURE() << "a silent service must fail the call";
    } catch (const platform::NotifierError& e) {
      EXPECT_STREQ(e.what(), "notifications: the notification service did not answer within 500 ms");
    }
  }
  // Bounded, not timed: far below anything the bus itself would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  server.stall(false);
  notifier.notify("c2", "t", "b");
  EXPECT_EQ(server.notified().size(), 4u);

  // A server started anew knows none of the earlier ids.
  server.stop();
  Server again;
  notifier.notify("c1", "t", "b");
  ASSERT_EQ(again.notified().size(), 1u);
  EXPECT_EQ(number(again.notified()[0], "replaces_id"), 0);
}

}  // namespace
