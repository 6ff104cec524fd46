#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "platform/fake/fake_credential_store.h"
#include "store/columns.h"
#include "store/schema.h"
#include "store/preferences.h"
#include "store/sqlite.h"
#include "store_test_support.h"

namespace {

using store_test::query;
using store_test::TempDir;

// A memory-backed folder when there is one: the point is locking, not the
// disk's sync speed.
const char* scratch_base() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr; }

#ifndef QUORVEL_STORE_STRESS_DEFAULT
#define QUORVEL_STORE_STRESS_DEFAULT 500
#endif

int operations_per_thread() {
  if (const char* n = std::getenv("QUORVEL_STORE_STRESS_OPS")) return std::atoi(n);
  return QUORVEL_STORE_STRESS_DEFAULT;
}

TEST(StoreConcurrency, ManyThreadsMixingOperationsLoseNothingAndNeverSeeALock) {
  constexpr int kThreads = 16;
  const int kOperations = operations_per_thread();
  constexpr int kColumnsPerThread = 6;

  TempDir dir(scratch_base());
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  platform::FakeCredentialStore keys;
  keys.set_entry("key-0");

  // What each thread believes it committed: its own columns and their caches.
  struct Model {
    std::map<std::string, std::string> columns;  // id -> cache text
    std::string last_theme;
  };
  std::vector<Model> models(kThreads);
  std::mutex failures_mutex;
  std::vector<std::string> failures;

  auto worker = [&](int t) {
    std::mt19937 random(1234 + t);
    Model& model = models[t];
    for (int i = 0; i < kOperations; ++i) {
      std::string id = "t" + std::to_string(t) + "-c" + std::to_string(random() % kColumnsPerThread);
      try {
        switch (random() % 10) {
          case 0:
          case 1:
            store::salvar_coluna_banco(db, id, "title " + id, static_cast<bool>(random() % 2));
            model.columns.try_emplace(id, "");
            break;
          case 2:
          case 3: {
            json::Value cards(json::Array{json::Value(i), json::Value("caf\u00e9 " + id)});
            store::atualizar_cache_coluna(db, id, cards);
            if (model.columns.count(id)) model.columns[id] = json::write(cards);
            break;
          }
          case 4:
            store::remover_coluna_banco(db, id);
            model.columns.erase(id);
            break;
          case 5:
            model.last_theme = "theme-" + std::to_string(t) + "-" + std::to_string(i);
            store::salvar_tema(db, model.last_theme);
            break;
          case 6:
            store::salvar_tamanho_fonte(db, 10 + t);
            break;
          case 7: {
            std::int64_t size = store::obter_tamanho_fonte(db);
            if (size != 12 && (size < 10 || size >= 10 + kThreads)) throw std::runtime_error("torn font size");
            store::obter_tema(db);
            break;
          }
          case 8:
            store::carregar_colunas_salvas(db);
            break;
          case 9: {
            if (random() % 4 == 0) {
              store::salvar_api_key(db, keys, " key-" + std::to_string(t) + " ");
            } else {
              json::Value key = store::obter_api_key(db, keys);
              if (!key.is_string() || key.as_string().rfind("key-", 0) != 0) throw std::runtime_error("torn key");
            }
            break;
          }
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(e.what());
      }
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();

  std::map<std::string, std::string> expected;
  for (const auto& model : models) expected.insert(model.columns.begin(), model.columns.end());
  std::map<std::string, std::string> stored;
  for (const auto& row : query(db, "SELECT id, cache_dados FROM colunas")) stored[*row[0]] = *row[1];
  EXPECT_EQ(stored, expected);

  auto theme = query(db, "SELECT valor FROM configuracoes WHERE chave = 'tema'");
  bool theme_is_a_last_write = false;
  for (const auto& model : models) theme_is_a_last_write |= !theme.empty() && theme[0][0] == model.last_theme;
  EXPECT_TRUE(theme_is_a_last_write);
  EXPECT_EQ(query(db, "PRAGMA integrity_check")[0][0], "ok");
}

// Another connection holds the write lock for a while: a write waits for it
// instead of failing, and applies once the lock is released.
TEST(StoreConcurrency, WritesWaitForALockHeldElsewhere) {
  TempDir dir(scratch_base());
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; INSERT INTO configuracoes VALUES ('x', 'y')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  store::salvar_tema(db, "light");
  EXPECT_TRUE(released);
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(store::obter_tema(db), json::Value("light"));
}

// Another program holds the write lock for 12 s. Writes of this program
// that start together take turns, but the turn is part of the wait: each
// fails 5 s after its own start, the ones behind the first included.
TEST(StoreConcurrency, EveryWriteGivesUpFiveSecondsAfterItsStart) {
  TempDir dir(scratch_base());
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  store::salvar_coluna_banco(db, "c1", "@exemplo", false);

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::mutex mutex;
  std::condition_variable settled;
  bool all_settled = false;
  std::thread release([&] {
    std::unique_lock lock(mutex);
    settled.wait_for(lock, std::chrono::seconds(12), [&] { return all_settled; });
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });

  using Clock = std::chrono::steady_clock;
  const std::function<void()> writes[] = {
      [&] { store::salvar_tema(db, "light"); },
      [&] { store::atualizar_cache_coluna(db, "c1", json::Value(json::Array{})); },
      [&] { store::salvar_coluna_banco(db, "c2", "@outra", true); },
  };
  struct Outcome {
    double seconds = 0;
    bool busy = false;
    std::string error;
  };
  std::vector<Outcome> outcomes(std::size(writes));
  std::latch start(std::ssize(writes));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(writes); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const Clock::time_point began = Clock::now();
      try {
        writes[i]();
      } catch (const store::sql::Error& e) {
        outcomes[i].busy = e.busy();
        outcomes[i].error = e.what();
      } catch (const std::exception& e) {
        outcomes[i].error = e.what();
      }
      outcomes[i].seconds = std::chrono::duration<double>(Clock::now() - began).count();
    });
  }
  for (auto& thread : threads) thread.join();
  {
    std::lock_guard lock(mutex);
    all_settled = true;
  }
  settled.notify_one();
  release.join();
  sqlite3_close(holder);

  for (const Outcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.busy) << outcome.error;
    EXPECT_EQ(outcome.error, "database: BEGIN IMMEDIATE: database is locked");
    EXPECT_GE(outcome.seconds, 5.0);
    EXPECT_LT(outcome.seconds, 6.0);
  }
  // Nothing was written, and the file takes writes again.
  EXPECT_EQ(store::obter_tema(db), json::Value("dark"));
  EXPECT_EQ(query(db, "SELECT id, cache_dados FROM colunas"), (std::vector<store_test::Row>{{"c1", ""}}));
  store::salvar_tema(db, "light");
  EXPECT_EQ(store::obter_tema(db), json::Value("light"));
}

// While a write of this process holds the file locked (a column's saved copy
// of megabytes, whose commit shuts readers out), a settings row this process
// already knows is answered without waiting, as it stands: another
// program's change committed before the write began included. A lock taken
// by another program is waited for as before, so its change is seen.
TEST(StoreConcurrency, KnownSettingsAreAnsweredWhileThisProcessWrites) {
  TempDir dir(scratch_base());
  std::string db = dir / "quorv.db";
  store::iniciar_base_dados(db);
  store::salvar_coluna_banco(db, "c1", "@big", false);
  store::salvar_tema(db, "dark");
  store::salvar_layout_deck(db, json::parse(R"({"ordem": ["c1"]})"));
  ASSERT_EQ(store::obter_tema(db), json::Value("dark"));
  ASSERT_EQ(store::obter_layout_deck(db), json::parse(R"({"ordem": ["c1"]})"));

  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &probe), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(probe, "UPDATE configuracoes SET valor = 'light' WHERE chave = 'tema';"
                                "DELETE FROM configuracoes WHERE chave = 'layout_deck'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto readers_locked_out = [&] {
    return sqlite3_exec(probe, "SELECT count(*) FROM configuracoes", nullptr, nullptr, nullptr) == SQLITE_BUSY;
  };
  {
    // More than the engine's page cache holds: the pages go to the file
    // before the commit, under the lock that keeps readers out.
    store::sql::Connection writer(db);
    store::sql::WriteTransaction transaction(writer);
    store::sql::Statement update(writer, "UPDATE colunas SET cache_dados = ? WHERE id = 'c1'");
    update.bind_text(1, std::string(8 << 20, 'x'));
    update.run();
    ASSERT_TRUE(readers_locked_out());
    EXPECT_EQ(store::obter_tema(db), json::Value("light"));
    EXPECT_EQ(store::obter_layout_deck(db), json::Value());
    transaction.commit();
  }

  // Another program's write: waited for, and its value read.
  ASSERT_EQ(sqlite3_exec(probe, "BEGIN EXCLUSIVE; UPDATE configuracoes SET valor = 'blue' WHERE chave = 'tema'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    sqlite3_exec(probe, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(store::obter_tema(db), json::Value("blue"));
  EXPECT_TRUE(released);
  release.join();
  sqlite3_close(probe);
}

}  // namespace
