/*
 * Drives the bridge as the window does: a call goes in as a name and JSON text, and one of two
 * callbacks brings back the result or an error message. The fixture gives each test its own
 * directory, database and fake browser. Answers may come from another thread, so a shared Pending
 * collects them and the tests wait on it with a time limit. The browser can be made to block,
 * which shows whether one slow call holds up the rest. A separate test covers how resource paths
 * are built.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/api.h"
#include "app/bridge.h"
#include "app/paths.h"
#include "platform/fake/fake_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A browser that may be made to block until release(), to stand for a slow
// operation.
struct SlowBrowserEnv : platform::FakeEnv {
  std::mutex mutex;
  std::condition_variable cv;
  bool blocking = false;
  // Atomic because the test polls it without taking the mutex.
  std::atomic<bool> entered{false};

  void open_in_browser(const std::string& url) override {
    // Done before the wait, so the address is already passed on while the call is held.
    FakeEnv::open_in_browser(url);
    std::unique_lock lock(mutex);
    entered = true;
    // Returns at once unless blocking is set. The limit of 10 seconds frees the worker even when a
    // test stops early and release() is not called.
    cv.wait_for(lock, 10s, [this] { return !blocking; });
  }
  void release() {
    std::lock_guard lock(mutex);
    blocking = false;
    cv.notify_all();
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("quorvel_app_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would bring its database along, so
    // it is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app::ApiEnvironment env;
    env.platform = &browser_;
    env.db_path = (dir_ / "quorv.db").string();
    api_ = std::make_unique<app::Api>(std::move(env));
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Answer {
    bool ok = false;
    std::string text;
  };

  // One call in flight; owned jointly by the test and the call's callbacks,
  // so a worker may finish answering after the test stopped waiting.
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    int answers = 0;
    Answer answer;

    void set(bool ok, std::string text) {
      std::lock_guard lock(mutex);
      // Only the first answer is kept, but every one is counted, so a call answered twice shows up
      // as answers == 2.
      if (answers++ == 0) answer = {ok, std::move(text)};
      cv.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, timeout, [this] { return answers > 0; });
    }
  };

  static std::shared_ptr<Pending> start(app::Bridge& bridge, std::string name, std::string args_json) {
    auto pending = std::make_shared<Pending>();
    platform::BridgeCall call;
    call.name = std::move(name);
    call.args_json = std::move(args_json);
    // Both callbacks hold the shared_ptr by value, which keeps the Pending alive for as long as
    // the bridge keeps either of them.
    call.resolve = [pending](std::string result) { pending->set(true, std::move(result)); };
    call.reject = [pending](std::string message) { pending->set(false, std::move(message)); };
    bridge.handle(std::move(call));
    return pending;
  }

  // Sends one call through the bridge as the window would and waits for its
  // one answer.
  static Answer send(app::Bridge& bridge, std::string name, std::string args_json) {
    auto pending = start(bridge, std::move(name), std::move(args_json));
    // A timeout is recorded but doesn't end the test: the answer returned is then the default one,
    // ok false with an empty text.
    EXPECT_TRUE(pending->wait(10s));
    std::lock_guard lock(pending->mutex);
    EXPECT_EQ(pending->answers, 1);
    return pending->answer;
  }

  fs::path dir_;
  SlowBrowserEnv browser_;
  // Declared after browser_, so it is destroyed first: the Api holds a plain pointer to the
  // browser.
  std::unique_ptr<app::Api> api_;
};

TEST_F(BridgeTest, ConstructionWritesTheBannerOnce) {
  // Comparing the whole list of lines also catches a banner written twice.
  EXPECT_EQ(browser_.lines(), std::vector<std::string>{"[SISTEMA] Motor Quorvel v3.2 - Estável e Completo."});
  EXPECT_TRUE(fs::exists(dir_ / "quorv.db"));
}

TEST_F(BridgeTest, CallsResolveOrRejectByNameArityAndKind) {
  app::Bridge bridge(*api_);
  struct Case {
    std::string name, args;
    bool ok;
    std::string expect;  // the result, or a part of the error message
  } cases[] = {
      {"iniciar_base_dados", "[]", true, "null"},
      {"iniciar_base_dados", "[1]", false, "iniciar_base_dados"},
      {"abrir_link_externo", "[\"\"]", true, "true"},
      {"abrir_link_externo", "[null]", true, "true"},
      {"abrir_link_externo", "[0]", true, "true"},
      {"abrir_link_externo", "[[]]", true, "true"},
      {"abrir_link_externo", "[[1]]", false, "abrir_link_externo"},
      {"abrir_link_externo", "[{\"a\": 1}]", false, "abrir_link_externo"},
      {"abrir_link_externo", "[]", false, "abrir_link_externo"},
      {"abrir_link_externo", "[\"a\", \"b\"]", false, "abrir_link_externo"},
      {"salvar_coluna_banco", "[\"c1\", \"t\"]", false, "salvar_coluna_banco"},
      {"salvar_coluna_banco", "[\"c1\", \"t\", false, 1]", false, "salvar_coluna_banco"},
      {"requisitar_scraper_tech", "[]", false, "requisitar_scraper_tech"},
      {"requisitar_scraper_tech", "[\"a\", \"\", false, 1]", false, "requisitar_scraper_tech"},
      {"buscar_feed_perfil", "[\"a\"]", false, "buscar_feed_perfil"},
      {"forcar_atualizacao_botao", "[\"a\", \"c\"]", false, "forcar_atualizacao_botao"},
      {"nao_existe", "[]", false, "unknown operation: nao_existe"},
      {"", "[]", false, "unknown operation"},
      {"iniciar_base_dados", "[", false, "malformed arguments"},
      {"iniciar_base_dados", "", false, "malformed arguments"},
      {"iniciar_base_dados", "{}", false, "must be an array"},
      {"abrir_link_externo", "\"https://x.example/\"", false, "must be an array"},
  };
  // Successful calls are compared exactly, while for errors a part of the message is enough: the
  // operation's name or the kind of fault.
  for (const Case& c : cases) {
    Answer a = send(bridge, c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << " -> " << a.text;
    if (c.ok) {
      EXPECT_EQ(a.text, c.expect) << c.name << " " << c.args;
    } else {
      EXPECT_NE(a.text.find(c.expect), std::string::npos) << c.name << " " << c.args << " -> " << a.text;
    }
  }
  // An empty string, null, 0 and an empty array all resolve to true without opening anything, and
  // the refused calls don't reach the browser either.
  EXPECT_TRUE(browser_.opened().empty());
}

TEST_F(BridgeTest, OpensExactlyTheAddressGiven) {
  app::Bridge bridge(*api_);
  // The call spells the accented letter as a JSON escape and the browser must get its two UTF-8
  // bytes; %20, & and the fragment must pass through unchanged.
  const std::string url = "https://x.com/exemplo/status/1?a=b%20c&d=\xc3\xa9#frag";
  Answer a = send(bridge, "abrir_link_externo", "[\"https://x.com/exemplo/status/1?a=b%20c&d=\\u00e9#frag\"]");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "true");
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{url});
}

TEST_F(BridgeTest, ASlowCallHoldsUpNeitherTheCallerNorOtherCalls) {
  app::Bridge bridge(*api_);
  // Set without the mutex, which is fine only because no call has been started yet.
  browser_.blocking = true;
  auto slow = start(bridge, "abrir_link_externo", "[\"https://slow.example/\"]");  // returns at once
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!browser_.entered && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // The slow call must be inside the browser before the next one is sent, or the test would not
  // show that they overlap.
  ASSERT_TRUE(browser_.entered);

  Answer other = send(bridge, "iniciar_base_dados", "[]");
  EXPECT_TRUE(other.ok);
  // A wait of zero only looks: the slow call must still be unanswered after the other one has
  // finished.
  EXPECT_FALSE(slow->wait(0ms));

  browser_.release();
  ASSERT_TRUE(slow->wait(10s));
  std::lock_guard lock(slow->mutex);
  EXPECT_TRUE(slow->answer.ok);
  EXPECT_EQ(slow->answer.text, "true");
}

TEST_F(BridgeTest, ManyConcurrentCallsAreEachAnsweredOnce) {
  app::Bridge bridge(*api_);
  constexpr int kCalls = 24;
  std::vector<std::shared_ptr<Pending>> calls;
  // i % 3 picks the call: 0 an unknown name, 1 the database, 2 the browser with an address of its
  // own. With 24 calls that makes 8 of each, so 16 resolve and 8 addresses are opened.
  for (int i = 0; i < kCalls; ++i) {
    std::string name = i % 3 == 0 ? "nao_existe" : (i % 3 == 1 ? "iniciar_base_dados" : "abrir_link_externo");
    std::string args = i % 3 == 2 ? "[\"https://e.example/" + std::to_string(i) + "\"]" : "[]";
    calls.push_back(start(bridge, name, args));
  }
  int resolved = 0;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(calls[i]->wait(20s)) << i;
    // Taken after the wait because the callbacks write these fields under the same mutex, possibly
    // from another thread.
    std::lock_guard lock(calls[i]->mutex);
    EXPECT_EQ(calls[i]->answers, 1);
    EXPECT_EQ(calls[i]->answer.ok, i % 3 != 0) << i << " " << calls[i]->answer.text;
    resolved += calls[i]->answer.ok;
  }
  EXPECT_EQ(resolved, 2 * kCalls / 3);
  EXPECT_EQ(browser_.opened().size(), static_cast<std::size_t>(kCalls / 3));
}

TEST_F(BridgeTest, ACallThatCannotStartIsRejected) {
  // The second argument replaces the way work is started. It throws what std::thread throws when
  // the system has no thread to give, and the bridge must turn that into a rejection, not let it
  // escape to the caller.
  app::Bridge bridge(*api_, [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
  Answer a = send(bridge, "iniciar_base_dados", "[]");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("could not be started"), std::string::npos) << a.text;
}

TEST(ResourcePath, PackageDirectoryOrAbsoluteWorkingDirectory) {
  platform::PackageInfo packaged;
  packaged.packaged = true;
  packaged.resource_dir = "/opt/q/share/quorvel";
  EXPECT_EQ(app::resource_path("index.html", packaged), "/opt/q/share/quorvel/index.html");

  const fs::path before = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("quorvel_cwd_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  // Compared with current_path() and not with dir, since the system reports the working directory
  // with symbolic links resolved and the temporary directory may be reached through one.
  EXPECT_EQ(app::resource_path("index.html", platform::PackageInfo{}), (fs::current_path() / "index.html").string());
  EXPECT_TRUE(fs::path(app::resource_path("index.html", platform::PackageInfo{})).is_absolute());

  // A removed working directory can't be resolved: start-up must fail.
  fs::remove(dir);
  EXPECT_THROW(app::resource_path("index.html", platform::PackageInfo{}), std::runtime_error);
  // The working directory belongs to the whole process; without this, later tests would run in a
  // directory that no longer exists.
  fs::current_path(before);
}

}  // namespace
