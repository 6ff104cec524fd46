// Refresh workers writing into a real database file: cache rule against the
// store's own refusals, and many workers racing one another and the page's
// store calls.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "feed/refresh.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "store/columns.h"
#include "store/schema.h"
#include "store/preferences.h"

namespace {

using json::Value;

// The workers' host, over a real database file. Detached workers may
// outlive a test by a few instructions; what they touch is never destroyed.
struct World : feed::RefreshHost {
  std::string db_path;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> scripts;
  std::vector<std::string> reports;
  std::function<Value(const Value&, const Value&, bool)> cards_for;

  bool wait_for_endings(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return scripts.size() + reports.size() >= n; });
  }

  feed::CardsText fetch(const Value& termo, const Value& cursor, bool search, feed::FetchStatus&) override {
    Value cards = cards_for(termo, cursor, search);
    return feed::CardsText{json::write(cards), cards.as_array().size()};
  }
  void keep_first_page(const Value& id, const std::string& text) override {
    store::atualizar_cache_coluna_texto(db_path, id, text);
  }
  void push(feed::PageCall call) override {
    std::string script = call.script();
    // Only the feed's pushes; what each status says is the worker tests'.
    if (!script.starts_with("renderizarFeedPerfil(")) return;
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
    changed.notify_all();
  }
  void report(std::string_view line) override {
    std::lock_guard lock(mutex);
    reports.emplace_back(line);
    changed.notify_all();
  }
};

std::vector<std::string>& temporary_dirs() {
  static auto* dirs = new std::vector<std::string>();
  return *dirs;
}

// Every test has waited for its workers' ends by the time this runs.
class RemoveTemporaryDirs : public testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& dir : temporary_dirs()) std::filesystem::remove_all(dir);
  }
};
const auto* const kCleanup = testing::AddGlobalTestEnvironment(new RemoveTemporaryDirs);

World& new_world(std::function<Value(const Value&, const Value&, bool)> fetch) {
  static auto* kept = new std::vector<World*>();
  auto* w = new World();
  kept->push_back(w);
  // In memory when the machine offers it: these tests are about connections
  // and locks, and a disk where every commit's fsync takes tens of
  // milliseconds (hundreds on a loaded machine) would let 40 queued cache
  // writes outlast the 5-second lock wait however correct the code is.
  std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/quorvel-refresh-XXXXXX"
                                                                   : "/tmp/quorvel-refresh-XXXXXX";
  char* dir = pattern.data();
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
  temporary_dirs().push_back(dir);
  w->db_path = std::string(dir) + "/quorv.db";
  store::iniciar_base_dados(w->db_path);
  w->cards_for = std::move(fetch);
  return *w;
}

Value cards_named(const std::string& who) {
  json::Array cards;
  for (int i = 0; i < 3; ++i) {
    json::Object card;
    card.append("id", Value::integer_from_text("123456789012345678" + std::to_string(i)));
    card.append("name", Value(who));
    card.append("text", Value("ol\u00e1 \U0001F600 " + std::to_string(i)));
    cards.push_back(Value(std::move(card)));
  }
  return Value(std::move(cards));
}

std::string cache_of(const std::string& db_path, const std::string& id) {
  Value columns = store::carregar_colunas_salvas(db_path);
  for (const Value& c : columns.as_array()) {
    if (*c.as_object().find("id") == Value(id)) return std::string(c.as_object().find("cache")->as_string());
  }
  return "<no row>";
}

// The tweets text inside a push script, as it stands in the script.
std::string tweets_text(const std::string& script) {
  std::size_t from = script.find("\"tweets\": ") + 10;
  std::size_t to = script.rfind(", \"append\": ");
  return script.substr(from, to - from);
}

TEST(RefreshStore, FirstPageCacheIsTheTextOfThePush) {
  World& w = new_world([](const Value&, const Value&, bool) { return cards_named("a"); });
  store::salvar_coluna_banco(w.db_path, Value("c1"), Value("@exemplo"), Value(false));
  feed::start_refresh(w, {false, Value("@exemplo"), Value("c1"), Value("")});
  ASSERT_TRUE(w.wait_for_endings(1));
  std::lock_guard lock(w.mutex);
  ASSERT_EQ(w.scripts.size(), 1u) << (w.reports.empty() ? "" : w.reports[0]);
  std::string cache = cache_of(w.db_path, "c1");
  EXPECT_EQ(cache, tweets_text(w.scripts[0]));
  EXPECT_NE(cache.find("1234567890123456780"), std::string::npos);
  EXPECT_NE(cache.find("ol\\u00e1 \\ud83d\\ude00"), std::string::npos) << cache;
}

TEST(RefreshStore, ColumnIdsTheStoreRefusesOrDoesNotKnow) {
  struct Case {
    const char* id_json;
    const char* cursor_json;
    bool cards;
    bool pushed;
  } cases[] = {
      // The store can't key a row by an array or an object: a first page
      // with cards ends at the cache write.
      {"[\"c1\"]", "\"\"", true, false},
      {"{\"c\": 1}", "\"\"", true, false},
      {"[\"c1\"]", "\"next\"", true, true},
      {"{\"c\": 1}", "\"\"", false, true},
      // An unsaved column still gets its push; no row appears.
      {"\"nowhere\"", "\"\"", true, true},
  };
  for (const Case& c : cases) {
    Value cards = c.cards ? cards_named("a") : Value(json::Array{});
    World& w = new_world([cards](const Value&, const Value&, bool) { return cards; });
    store::salvar_coluna_banco(w.db_path, Value("c1"), Value("@a"), Value(false));
    Value id = json::parse(c.id_json);
    feed::start_refresh(w, {false, Value("@a"), id, json::parse(c.cursor_json)});
    ASSERT_TRUE(w.wait_for_endings(1));
    std::lock_guard lock(w.mutex);
    EXPECT_EQ(w.scripts.size(), c.pushed ? 1u : 0u) << c.id_json << " " << c.cursor_json;
    EXPECT_EQ(w.reports.size(), c.pushed ? 0u : 1u) << c.id_json << " " << c.cursor_json;
    if (c.pushed) {
      EXPECT_NE(w.scripts[0].find("{\"id_coluna\": " + json::write(id) + ","), std::string::npos) << w.scripts[0];
    }
    Value columns = store::carregar_colunas_salvas(w.db_path);
    ASSERT_EQ(columns.as_array().size(), 1u) << "no row is ever created by a refresh";
    EXPECT_EQ(*columns.as_array()[0].as_object().find("cache"), Value(""));
  }
}

// 50 refreshes across 10 saved columns while the page keeps calling store
// operations: each refresh pushes exactly once, nothing fails on a lock, and
// every cache is the complete first page of one of its column's refreshes.
TEST(RefreshStore, ConcurrentRefreshesAndStoreCalls) {
  constexpr int kColumns = 10;
  constexpr int kRefreshes = 50;
  World& w = new_world([](const Value& termo, const Value& cursor, bool) {
    thread_local std::minstd_rand random(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    return cursor.is_empty() ? cards_named(std::string(termo.as_string())) : Value(json::Array{});
  });
  for (int c = 0; c < kColumns; ++c) {
    store::salvar_coluna_banco(w.db_path, Value("c" + std::to_string(c)), Value("t"), Value(c % 2 == 0));
  }
  std::atomic<bool> done{false};
  std::atomic<int> page_failures{0};
  std::vector<std::thread> page;
  for (int t = 0; t < 2; ++t) {
    page.emplace_back([&, t] {
      int i = 0;
      while (!done.load()) {
        try {
          store::salvar_tema(w.db_path, Value("tema" + std::to_string(i)));
          store::carregar_colunas_salvas(w.db_path);
          store::salvar_coluna_banco(w.db_path, Value("extra" + std::to_string(t)), Value("x"), Value(true));
          store::remover_coluna_banco(w.db_path, Value("extra" + std::to_string(t)));
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++page_failures;
        }
        ++i;
        // The page's calls come a bridge round trip apart, not back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (int r = 0; r < kRefreshes; ++r) {
    // The last round asks for later pages: pushed, never cached.
    Value cursor = r / kColumns == 4 ? Value("cursor") : Value("");
    feed::start_refresh(w, {r % 2 == 1, Value("@u" + std::to_string(r)), Value("c" + std::to_string(r % kColumns)),
                        cursor});
  }
  bool all = w.wait_for_endings(kRefreshes);
  done = true;
  for (auto& t : page) t.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(page_failures.load(), 0);

  std::lock_guard lock(w.mutex);
  for (const std::string& line : w.reports) ADD_FAILURE() << line;
  ASSERT_EQ(w.scripts.size(), static_cast<std::size_t>(kRefreshes));
  std::vector<int> pushes(kRefreshes, 0);
  std::vector<std::vector<std::string>> first_pages(kColumns);
  for (const std::string& script : w.scripts) {
    Value package = json::parse(std::string_view(script).substr(21, script.size() - 22));
    const json::Object& p = package.as_object();
    int r = std::stoi(std::string(p.find("username")->as_string().substr(2)));
    ++pushes.at(r);
    EXPECT_EQ(*p.find("id_coluna"), Value("c" + std::to_string(r % kColumns)));
    if (r / kColumns != 4) first_pages[r % kColumns].push_back(tweets_text(script));
  }
  for (int r = 0; r < kRefreshes; ++r) EXPECT_EQ(pushes[r], 1) << "refresh " << r;
  for (int c = 0; c < kColumns; ++c) {
    std::string cache = cache_of(w.db_path, "c" + std::to_string(c));
    EXPECT_NO_THROW(json::parse(cache)) << cache;
    bool known = false;
    for (const std::string& text : first_pages[c]) known = known || text == cache;
    EXPECT_TRUE(known) << "column c" << c << " holds a page no refresh pushed: " << cache;
  }
}

}  // namespace
