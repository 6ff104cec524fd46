// The refresh worker against a fake host: a scripted fetch, a recording
// cache writer, push and report.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "feed/refresh.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using json::Value;

// What a fetch gives for cards.
feed::CardsText fetched(const Value& cards) {
  // The count comes from the array itself. A value that is no array, such as null, is still
  // written as text but counts as 0 cards, which the worker takes as an empty page.
  return {json::write(cards), cards.is_array() ? cards.as_array().size() : 0};
}

// One call of keep_first_page. Id and text are copied, so a test can compare them after the
// worker's own values are gone.
struct CacheWrite {
  Value id;
  std::string text;
};

// Records everything a worker does, as its host. Detached workers may still
// be returning from a call when a test ends, so recorders handed to
// start_refresh are never destroyed (see leaked_recorder).
struct Recorder : feed::RefreshHost {
  // Guards the recorded lists below. Tests that call run_refresh directly read them without it,
  // since the worker is done when that call returns; tests that use start_refresh must lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CacheWrite> caches;
  std::vector<std::string> scripts;    // the feed's pushes
  std::vector<std::string> statuses;   // the status pushes after them
  std::vector<std::string> reports;
  std::vector<std::pair<Value, bool>> fetches;   // cursor, search
  feed::FetchStatus status{feed::Estado::ok, "2 posts came back."};   // what the fetch says
  Value cards;
  // What a test puts in place of the recording.
  std::function<feed::CardsText(const Value&, const Value&, bool, feed::FetchStatus&)> on_fetch;
  std::function<void(const Value&, const std::string&)> on_keep;
  std::function<void(feed::PageCall)> on_push;
  // When true, lines go to RefreshHost::report and reports stays empty, so wait_for_endings would
  // not count them.
  bool default_report = false;

  explicit Recorder(Value c) : cards(std::move(c)) {}

  feed::CardsText fetch(const Value& termo, const Value& cursor, bool search, feed::FetchStatus& s) override {
    // A hook replaces the recording altogether: fetches gets no entry and the status is left to
    // the hook. It runs without the mutex, so a hook that blocks doesn't keep a test from looking
    // at the lists.
    if (on_fetch) return on_fetch(termo, cursor, search, s);
    std::lock_guard lock(mutex);
    fetches.emplace_back(cursor, search);
    s = status;
    return fetched(cards);
  }
  void keep_first_page(const Value& id, const std::string& text) override {
    if (on_keep) return on_keep(id, text);
    std::lock_guard lock(mutex);
    caches.push_back({id, text});
  }
  void push(feed::PageCall call) override {
    if (on_push) return on_push(std::move(call));
    // The script is built before the lock is taken, so workers running at once share the mutex
    // just for the append.
    std::string script = call.script();
    std::lock_guard lock(mutex);
    (script.starts_with("renderizarFeedPerfil(") ? scripts : statuses).push_back(std::move(script));
    // Wakes the waiter after a feed push too. That push adds nothing to the sum in
    // wait_for_endings, so the waiter goes back to sleep until the status or a report arrives.
    changed.notify_all();
  }
  void report(std::string_view line) override {
    if (default_report) return RefreshHost::report(line);
    std::lock_guard lock(mutex);
    reports.emplace_back(line);
    changed.notify_all();
  }

  // Waits until n workers have ended (their status pushed, or a report);
  // false on time-out.
  bool wait_for_endings(std::size_t n) {
    // The predicate is checked before the first sleep as well, so endings that came before this
    // call count. A worker that has pushed its feed but not yet its status does not.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return statuses.size() + reports.size() >= n; });
  }
};

// The list is itself allocated and never freed, so no destructor at exit touches a recorder that a
// detached worker may still use. Keeping the pointers also leaves the recorders reachable for leak
// checkers.
Recorder& leaked_recorder(Value cards) {
  static auto* kept = new std::vector<Recorder*>();
  kept->push_back(new Recorder(std::move(cards)));
  return *kept->back();
}

// Two cards with what tends to break text handling: a 19-digit id, text
// outside ASCII (an emoji beyond U+FFFF), quotes, a line break, a lone
// surrogate.
Value sample_cards() {
  return json::parse(
      R"([{"id": 1234567890123456789, "text": "caf\u00e9 \ud83d\ude00 \"q\"\n"},)"
      R"( {"id": "7", "text": "x\udc00y", "midia_url": null}])");
}

// The object a script of the form <open><object>) passes, read back.
Value argument_of(const std::string& script, std::string_view open) {
  // Cuts the prefix and the closing parenthesis and parses what lies between. With the prefix "f("
  // and the script "f({})", five characters long, it takes 5 - 2 - 1 = 2 characters from position
  // 2: "{}".
  EXPECT_TRUE(script.starts_with(open)) << script;
  EXPECT_EQ(script.back(), ')');
  return json::parse(std::string_view(script).substr(open.size(), script.size() - open.size() - 1));
}

Value pushed_object(const std::string& script) { return argument_of(script, "renderizarFeedPerfil("); }

TEST(RefreshWorker, FirstPageCachesTheListAndPushesTheSameText) {
  Recorder r(sample_cards());
  // The job's values are the search flag, the term, the column id and the cursor. run_refresh does
  // the whole job before it returns, so the checks below need no waiting.
  feed::run_refresh(r, {false, Value(" @exemplo "), Value("c1"), Value("")});

  const std::string tweets =
      R"([{"id": 1234567890123456789, "text": "caf\u00e9 \ud83d\ude00 \"q\"\n"}, )"
      R"({"id": "7", "text": "x\udc00y", "midia_url": null}])";
  ASSERT_EQ(r.caches.size(), 1u);
  EXPECT_EQ(r.caches[0].id, Value("c1"));
  EXPECT_EQ(r.caches[0].text, tweets);
  ASSERT_EQ(r.scripts.size(), 1u);
  // The username goes to the page as given, with its blanks and the @ sign. The tweets part is the
  // very text that went to the cache.
  EXPECT_EQ(r.scripts[0], "renderizarFeedPerfil({\"id_coluna\": \"c1\", \"username\": \" @exemplo \", \"tweets\": " +
                              tweets + ", \"append\": false})");
  EXPECT_TRUE(r.reports.empty());
  ASSERT_EQ(r.fetches.size(), 1u);
  EXPECT_FALSE(r.fetches[0].second);
}

TEST(RefreshWorker, CursorEmptinessDecidesCacheAndAppend) {
  // Emptiness goes by value, not by type alone: the number 0 is empty but the text "0" is not, and
  // [0] counts as a cursor although its one element is empty. NaN and a single blank are cursors
  // too.
  struct Case {
    const char* cursor_json;
    bool first_page;
  } cases[] = {
      {R"("")", true},    {"0", true},        {"0.0", true},     {"-0.0", true},  {"false", true},
      {"null", true},     {"[]", true},       {"{}", true},      {R"("abc")", false},
      {R"("0")", false},  {R"(" ")", false},  {"1", false},      {"true", false}, {"[0]", false},
      {R"({"a": 0})", false}, {"NaN", false},
  };
  for (const Case& c : cases) {
    Recorder r(sample_cards());
    Value cursor = json::parse(c.cursor_json);
    feed::run_refresh(r, {true, Value("q"), Value("c1"), cursor});
    // The two effects are tied together: the cursor 0 gives one cache write and append false, the
    // cursor 1 gives no cache write and append true.
    EXPECT_EQ(r.caches.size(), c.first_page ? 1u : 0u) << c.cursor_json;
    ASSERT_EQ(r.scripts.size(), 1u) << c.cursor_json;
    Value pushed = pushed_object(r.scripts[0]);
    EXPECT_EQ(*pushed.as_object().find("append"), Value(!c.first_page)) << c.cursor_json;
    ASSERT_EQ(r.fetches.size(), 1u);
    // The NaN row also needs Value's == to hold between a NaN and its copy, unlike == on plain
    // doubles.
    EXPECT_EQ(r.fetches[0].first, cursor) << "the cursor goes to the fetch unchanged";
    EXPECT_TRUE(r.fetches[0].second);
  }
}

TEST(RefreshWorker, EmptyFirstPageKeepsTheCacheAndPushesAnEmptyList) {
  // Both forms of "no cards" count as 0 in fetched. The cursor is empty, so it is the count alone
  // that keeps the worker from replacing the cached page with nothing.
  for (const char* cards : {"[]", "null"}) {
    Recorder r(json::parse(cards));
    feed::run_refresh(r, {false, Value("@a"), Value("c1"), Value("")});
    EXPECT_TRUE(r.caches.empty()) << cards;
    ASSERT_EQ(r.scripts.size(), 1u);
    Value pushed = pushed_object(r.scripts[0]);
    EXPECT_EQ(*pushed.as_object().find("append"), Value(false));
    // is_empty rather than a comparison with [], because the row with null may push null as its
    // list.
    EXPECT_TRUE(pushed.as_object().find("tweets")->is_empty());
  }
}

// The status script calls the page's function only when the page has one.
Value status_object(const std::string& script) {
  return argument_of(script, "if (typeof renderizarEstadoColuna === \"function\") renderizarEstadoColuna(");
}

TEST(RefreshWorker, StatusFollowsThePushWithWhatTheFetchCameTo) {
  using feed::Estado;
  // The rows pair each status with ids that are not plain text, an object and a 20-digit integer,
  // and with a detail holding an accent, quotes and a line break. All must come through the script
  // unchanged.
  struct Case {
    Value id;
    Value cursor;
    feed::FetchStatus status;
    Value cards;
  } cases[] = {
      {Value("c1"), Value(""), {Estado::ok, "2 posts came back."}, sample_cards()},
      {Value("c1"), Value("more"), {Estado::vazio, "The service answered with no posts."}, json::parse("[]")},
      {json::parse("{\"k\": [1]}"), Value(""), {Estado::sem_chave, "No key is saved."}, json::parse("[]")},
      {json::parse("98765432109876543210"), Value(""),
       {Estado::chave_recusada, "The service refused the key: caf\u00e9 \"401\"\n."}, json::parse("[]")},
  };
  for (const Case& c : cases) {
    Recorder r(c.cards);
    r.status = c.status;
    std::vector<std::string> pushed;
    // The hook puts both pushes into one list so their order shows; the recorder's own push would
    // sort them into scripts and statuses. The captured local is fine here because the worker ends
    // before run_refresh returns.
    r.on_push = [&](feed::PageCall call) { pushed.push_back(call.script()); };
    feed::run_refresh(r, {false, Value("@a"), c.id, c.cursor});
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].rfind("renderizarFeedPerfil(", 0), 0u) << "the feed comes first";
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
    // and pass the test.
    for (unsigned char ch : pushed[1]) ASSERT_LT(ch, 0x80) << pushed[1];
    // Written text is compared, so the order of the keys counts as well as their values.
    json::Object want;
    want.append("id_coluna", c.id);
    want.append("estado", Value(feed::estado_name(c.status.estado)));
    want.append("detalhe", Value(c.status.detalhe));
    EXPECT_EQ(json::write(status_object(pushed[1])), json::write(Value(std::move(want))));
  }
}

TEST(RefreshWorker, SplicedPackageIsWhatTheWriterWouldWrite) {
  // push_script receives the cards as finished text and sets it between the other fields. The 7
  // ids, 2 usernames and 2 append values give 28 packages, each compared with the text the writer
  // makes from a whole object.
  const Value ids[] = {Value("c1"), Value(""), Value(nullptr), json::parse("98765432109876543210"),
                       json::parse("[1, {\"a\": \"\\u00e9\"}]"), json::parse("{\"k\": []}"),
                       json::parse("\"\\ud800\"")};
  const Value usernames[] = {Value("@exemplo"), Value("x\"y\\z\u00e9")};
  Value cards = sample_cards();
  std::string tweets = json::write(cards);
  for (const Value& id : ids) {
    for (const Value& username : usernames) {
      for (bool append : {false, true}) {
        json::Object package;
        package.append("id_coluna", id);
        package.append("username", username);
        package.append("tweets", cards);
        package.append("append", Value(append));
        EXPECT_EQ(feed::push_script(id, username, tweets, append),
                  "renderizarFeedPerfil(" + json::write(Value(std::move(package))) + ")")
            << json::write(id);
      }
    }
  }
}

TEST(RefreshWorker, FailureEndsTheWorkerWithOneReportLine) {
  // The stages in the order the worker reaches them. A failed cache write must leave scripts
  // empty, so the cache has to come before the push.
  enum class Fails { Fetch, Cache, Push };
  for (Fails where : {Fails::Fetch, Fails::Cache, Fails::Push}) {
    Recorder r(sample_cards());
    std::size_t push_calls = 0;
    if (where == Fails::Fetch) {
      r.on_fetch = [](const Value&, const Value&, bool, feed::FetchStatus&) -> feed::CardsText {
        // The line break checks that the report stays on one line: the expected description below
        // has a blank in its place.
        throw std::invalid_argument("the term must be text\nsecond line");
      };
    } else if (where == Fails::Cache) {
      r.on_keep = [](const Value&, const std::string&) { throw std::runtime_error("disk I/O error"); };
    } else {
      r.on_push = [&](feed::PageCall) {
        // Counts attempts, not successes: after the feed's push fails, the worker must not go on
        // to push a status.
        ++push_calls;
        throw 42;   // not even a std::exception
      };
    }
    feed::run_refresh(r, {false, Value("@a"), Value("c\u00e9"), Value("")});
    EXPECT_TRUE(r.scripts.empty());
    EXPECT_TRUE(r.statuses.empty()) << "no status without the feed's push";
    ASSERT_EQ(r.reports.size(), 1u);
    const std::string& line = r.reports[0];
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("\"c\\u00e9\""), std::string::npos) << "names the column: " << line;
    const char* description = where == Fails::Fetch   ? "the term must be text second line"
                              : where == Fails::Cache ? "disk I/O error"
                                                      : "unknown failure";
    EXPECT_NE(line.find(description), std::string::npos) << line;
    if (where == Fails::Fetch) {
      EXPECT_TRUE(r.caches.empty());
    }
    if (where == Fails::Push) {
      EXPECT_EQ(push_calls, 1u);
    }
  }
}

TEST(RefreshWorker, ReportGoesToStandardErrorByDefault) {
  Recorder r(sample_cards());
  r.default_report = true;
  r.on_fetch = [](const Value&, const Value&, bool, feed::FetchStatus&) -> feed::CardsText {
    throw std::runtime_error("no key store");
  };
  // The capture has to start before the run and be collected right after it. The whole output is
  // compared, so a second line or a missing line end would fail.
  testing::internal::CaptureStderr();
  feed::run_refresh(r, {false, Value("@a"), Value("c1"), Value("")});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[REFRESH] worker for column \"c1\" ended: no key store\n");
}

TEST(RefreshWorker, StartReturnsBeforeTheFetchEnds) {
  Recorder& r = leaked_recorder(sample_cards());
  // Gate and flag are shared pointers because the hook that holds them stays in a recorder that
  // outlives this test's stack.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  r.on_fetch = [gate, open](const Value&, const Value&, bool, feed::FetchStatus&) {
    std::unique_lock lock(gate->first);
    // With the predicate, a worker that arrives after the gate was opened passes straight through
    // instead of waiting for a notification already sent.
    gate->second.wait(lock, [open] { return *open; });
    return fetched(sample_cards());
  };
  // The gate opens further down on this same thread, so a start that ran the fetch itself would
  // never come back.
  feed::start_refresh(r, {false, Value("@exemplo"), Value("c1"), Value("")});
  {
    std::lock_guard lock(r.mutex);
    EXPECT_TRUE(r.scripts.empty()) << "returned before the fetch was let through";
  }
  {
    // The flag changes under the gate's mutex, so the change can't fall between the worker's check
    // and its sleep and leave it waiting.
    std::lock_guard lock(gate->first);
    *open = true;
  }
  gate->second.notify_all();
  ASSERT_TRUE(r.wait_for_endings(1));
  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.caches.size(), 1u);
}

// The host decides where a worker runs; one that can't start it fails the
// start, not silently.
TEST(RefreshWorker, TheHostStartsTheWorker) {
  // Runs the job on the caller's thread. The work is over when start_refresh returns, so this host
  // can live on the stack and be read without a lock.
  struct Inline : Recorder {
    using Recorder::Recorder;
    std::vector<feed::RefreshJob> jobs;
    bool refuse = false;
    void start_worker(feed::RefreshJob job) override {
      // std::system_error derives from std::runtime_error, so the expectation at the end holds
      // whether it arrives as it is or as another runtime_error.
      if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      jobs.push_back(job);
      feed::run_refresh(*this, job);
    }
  } host(sample_cards());
  feed::start_refresh(host, {true, Value("q"), Value("c1"), Value("k")});
  ASSERT_EQ(host.jobs.size(), 1u);
  EXPECT_TRUE(host.jobs[0].search);
  EXPECT_EQ(host.jobs[0].cursor_id, Value("k"));
  EXPECT_EQ(host.scripts.size(), 1u) << "ran where the host ran it";
  host.refuse = true;
  EXPECT_THROW(feed::start_refresh(host, {false, Value("@a"), Value("c1"), Value("")}), std::runtime_error);
}

TEST(RefreshWorker, ManyWorkersEachPushOnce) {
  Recorder& r = leaked_recorder(sample_cards());
  constexpr int kWorkers = 64;
  for (int i = 0; i < kWorkers; ++i) {
    // The number in the username identifies the worker. Ids repeat every 8 workers, so several
    // share a column at once; search alternates, and every third job has an empty cursor and so is
    // a first page.
    feed::start_refresh(r, {i % 2 == 1, Value("@u" + std::to_string(i)), Value(i % 8), Value(i % 3 == 0 ? "" : "k")});
  }
  ASSERT_TRUE(r.wait_for_endings(kWorkers));
  std::lock_guard lock(r.mutex);
  EXPECT_TRUE(r.reports.empty());
  std::vector<int> seen(kWorkers, 0);
  for (const std::string& script : r.scripts) {
    Value pushed = pushed_object(script);
    std::string_view username = pushed.as_object().find("username")->as_string();
    // Dropping "@u" leaves the worker's number. at() throws on a number outside 0 to 63 instead of
    // writing past the vector.
    ++seen.at(std::stoi(std::string(username.substr(2))));
  }
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(seen[i], 1) << i;
  // First pages are the jobs 0, 3, up to 63: (64 + 2) / 3 = 22 cache writes.
  EXPECT_EQ(r.caches.size(), static_cast<std::size_t>((kWorkers + 2) / 3));
}

}  // namespace
