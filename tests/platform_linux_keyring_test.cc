// The key in a real Secret Service (gnome-keyring) on a private session bus;
// run through platform_linux_keyring_run.sh.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/linux/linux_env.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "store_test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using store_test::query;
using store_test::TempDir;

constexpr auto kTestBound = 1000ms;

// Runs a shell command line (fixed text, no outside input) and returns its
// standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool secrets_name_has_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// gnome-keyring-daemon in the foreground with a fresh login keyring,
// unlocked with a password given on its standard input; ended by pid.
class Keyring {
 public:
  Keyring() {
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/keyrings");
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) throw std::runtime_error("can't start gnome-keyring-daemon");
    static const char password[] = "test-password";
    if (write(in[1], password, sizeof password - 1) < 0) throw std::runtime_error("write");
    close(in[1]);
    for (int i = 0; i < 100 && !secrets_name_has_owner(); ++i) std::this_thread::sleep_for(50ms);
  }
  ~Keyring() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // Wait for the bus to notice, so the next test starts from no provider.
    for (int i = 0; i < 100 && secrets_name_has_owner(); ++i) std::this_thread::sleep_for(20ms);
  }

 private:
  pid_t pid_ = -1;
};

// A provider that owns the Secret Service's name and never answers a call,
// like a keyring stuck behind an unlock prompt.
class SilentProvider {
 public:
  SilentProvider() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~SilentProvider() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    for (int i = 0; i < 100 && secrets_name_has_owner(); ++i) std::this_thread::sleep_for(20ms);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

// The sessions the keyring daemon holds open, each a child of its session
// object.
int open_sessions() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return -1;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/session",
                                                "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return -1;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  int n = 0;
  for (const gchar* at = strstr(xml, "<node name="); at != nullptr; at = strstr(at + 1, "<node name=")) ++n;
  g_variant_unref(reply);
  return n;
}

// The sessions open once the daemon has handled the closes sent so far
// (they are sent without waiting for the answer): waits up to a few seconds
// for the count to come down to `expected`, and returns the last count.
int settled_sessions(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int n = open_sessions();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    n = open_sessions();
  }
  return n;
}

std::string tool_lookup() { return run("secret-tool lookup service Quorvel username scraper_api_key"); }

int tool_entries() {
  std::string listing = run("secret-tool search --all service Quorvel username scraper_api_key 2>&1");
  int n = 0;
  for (std::size_t at = listing.find("secret = "); at != std::string::npos; at = listing.find("secret = ", at + 1)) ++n;
  return n;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { store::iniciar_base_dados(db_); }
  void add_legacy_row() { query(db_, "INSERT INTO configuracoes VALUES ('scraper_api_key', 'legacy-key')"); }
  bool legacy_row_present() {
    return query(db_, "SELECT count(*) FROM configuracoes WHERE chave = 'scraper_api_key'")[0][0] == "1";
  }

  TempDir dir_;
  std::string db_ = dir_ / "quorv.db";
  std::unique_ptr<platform::CredentialStore> keys_ = platform::make_secret_credential_store(kTestBound);
};

TEST_F(KeyringTest, SavedKeyIsTrimmedAndIsTheOneEntrySecretToolSees) {
  Keyring keyring;
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value());
  add_legacy_row();
  store::salvar_api_key(db_, *keys_, "  \u00a0abc-123 def\u3000 ");
  EXPECT_EQ(tool_lookup(), "abc-123 def");
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("abc-123 def"));
  EXPECT_FALSE(legacy_row_present());

  store::salvar_api_key(db_, *keys_, "second");
  EXPECT_EQ(tool_lookup(), "second");
  EXPECT_EQ(tool_entries(), 1);
  EXPECT_NE(run("secret-tool search --all service Quorvel 2>&1").find("label = Quorvel scraping-service key"),
            std::string::npos);

  store::salvar_api_key(db_, *keys_, " \t ");
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value(""));
  EXPECT_EQ(store_test::file_bytes(db_).find("abc-123"), std::string::npos);
}

TEST_F(KeyringTest, EntryMadeBySecretToolIsReadAndReplaced) {
  Keyring keyring;
  run("printf %s 'from-the-tool' | secret-tool store --label=manual service Quorvel username scraper_api_key");
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("from-the-tool"));
  store::salvar_api_key(db_, *keys_, "from-the-app");
  EXPECT_EQ(tool_lookup(), "from-the-app");
  EXPECT_EQ(tool_entries(), 1) << run("secret-tool search --all service Quorvel 2>&1");
}

// The program reads the key for every refresh, for as long as it runs, on
// the one session-bus connection that the window's libraries keep open (the
// daemon forgets a client's sessions only when its connection ends): no read
// or save may leave its session behind.
TEST_F(KeyringTest, ReadsAndSavesLeaveNoSessionOpenInTheKeyring) {
  Keyring keyring;
  GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  const int before = open_sessions();
  ASSERT_GE(before, 0);
  store::salvar_api_key(db_, *keys_, "k-sessions");
  for (int i = 0; i < 20; ++i) {
    std::thread([&] { EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("k-sessions")); }).join();
  }
  EXPECT_EQ(settled_sessions(before), before);
  g_object_unref(held);
}

TEST_F(KeyringTest, ConcurrentCallsFromWorkerThreadsEachGetAnAnswer) {
  Keyring keyring;
  keys_ = platform::make_secret_credential_store();  // correctness here, not the bound
  store::salvar_api_key(db_, *keys_, "k-0");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        try {
          if (t % 2 == 0) {
            store::salvar_api_key(db_, *keys_, "k-" + std::to_string(t));
            ++good;
          } else {
            json::Value key = store::obter_api_key(db_, *keys_);
            if (key.is_string() && key.as_string().rfind("k-", 0) == 0) ++good;
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(failures_mutex);
          failures.push_back(e.what());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 30) << (failures.empty() ? "" : failures.front());
  EXPECT_EQ(tool_entries(), 1);
}

TEST_F(KeyringTest, NoProviderOnTheBus) {
  ASSERT_FALSE(secrets_name_has_owner());
  add_legacy_row();
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(keys_->read(), platform::CredentialStoreError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kTestBound);
  EXPECT_THROW(store::salvar_api_key(db_, *keys_, "never-stored"), platform::CredentialStoreError);
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("legacy-key"));
  EXPECT_TRUE(legacy_row_present());
}

TEST_F(KeyringTest, ProviderThatNeverAnswersIsCutOffAtTheBound) {
  constexpr auto kBound = 500ms;
  keys_ = platform::make_secret_credential_store(kBound);
  SilentProvider provider;
  ASSERT_TRUE(secrets_name_has_owner());
  add_legacy_row();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = std::chrono::steady_clock::now();
    try {
      keys_->write("never-stored");
      ADD_FAILURE() << "write succeeded";
    } catch (const platform::CredentialStoreError& e) {
      EXPECT_NE(std::string(e.what()).find("no answer"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("never-stored"), std::string::npos) << e.what();
    }
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, kBound - 50ms);
    EXPECT_LT(took, kBound + 1s);
  }
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("legacy-key"));
  EXPECT_EQ(store::api_key_for_request(db_, *keys_), json::Value("legacy-key"));
  EXPECT_THROW(store::salvar_api_key(db_, *keys_, "never-stored"), platform::CredentialStoreError);
  EXPECT_TRUE(legacy_row_present());
}

// Unlocks the login keyring with its password, as the desktop's unlock
// prompt would.
void unlock_login_keyring() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  ASSERT_NE(opened, nullptr);
  const gchar* session = nullptr;
  g_variant_get_child(opened, 1, "&o", &session);
  static const char password[] = "test-password";
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1), "text/plain");
  GError* error = nullptr;
  GVariant* unlocked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  EXPECT_NE(unlocked, nullptr) << (error ? error->message : "");
  if (unlocked) g_variant_unref(unlocked);
  if (error) g_error_free(error);
  g_variant_unref(opened);
  g_object_unref(bus);
}

TEST_F(KeyringTest, LockedKeyringIsReportedAtOnceAndReadAgainOnceUnlocked) {
  Keyring keyring;
  store::salvar_api_key(db_, *keys_, "locked-away");
  run("secret-tool lock --collection=login >/dev/null 2>&1");

  auto started = std::chrono::steady_clock::now();
  try {
    keys_->read();
    ADD_FAILURE() << "a locked entry was read";
  } catch (const platform::CredentialStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value());
  EXPECT_THROW(store::api_key_for_request(db_, *keys_), platform::CredentialStoreError);
  // Well inside the bound: nothing waited for an unlock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, kTestBound / 2);

  // A legacy row stands in for the locked entry.
  add_legacy_row();
  EXPECT_EQ(store::obter_api_key(db_, *keys_), json::Value("legacy-key"));
  EXPECT_EQ(store::api_key_for_request(db_, *keys_), json::Value("legacy-key"));
  EXPECT_THROW(store::salvar_api_key(db_, *keys_, "never-stored"), platform::CredentialStoreError);
  EXPECT_TRUE(legacy_row_present());

  unlock_login_keyring();
  EXPECT_EQ(keys_->read(), "locked-away");
}

TEST_F(KeyringTest, OversizedKeyIsRefusedBeforeItReachesTheStore) {
  Keyring keyring;
  const std::string longest(platform::kMaxSecretBytes, 'k');
  store::salvar_api_key(db_, *keys_, longest);
  EXPECT_EQ(keys_->read(), longest);
  EXPECT_THROW(store::salvar_api_key(db_, *keys_, std::string(64 * 1024 * 1024, 'k')), std::invalid_argument);
  EXPECT_THROW(keys_->write(longest + "k"), platform::CredentialStoreError);
  EXPECT_EQ(keys_->read(), longest);
}

// Run in a process of its own (see store.cmake): the dropped connection is
// GLib's shared one, and stays closed while anything holds it.
TEST_F(KeyringTest, DroppedBusConnectionFailsTheCallAndTheProcessLivesOn) {
  Keyring keyring;
  // The shared connection, held as GTK holds it in the program, and used by
  // the store.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  store::salvar_api_key(db_, *keys_, "kept");
  // An array over the bus's limit (what a 64 MiB secret would be) on that
  // connection makes the bus drop it. GLib acts on the drop from the main
  // loop, which GTK runs in the program.
  ASSERT_NE(bus, nullptr);
  const std::string huge(65 * 1024 * 1024, 'x');
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
      g_variant_new("(@ay)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, huge.data(), huge.size(), 1)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  EXPECT_EQ(reply, nullptr);
  for (int i = 0; i < 100; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(g_dbus_connection_is_closed(bus));
  EXPECT_THROW(keys_->read(), platform::CredentialStoreError);
  EXPECT_THROW(store::salvar_api_key(db_, *keys_, "other"), platform::CredentialStoreError);
  g_object_unref(bus);
}

}  // namespace
