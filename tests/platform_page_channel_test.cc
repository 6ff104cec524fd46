// The page channel through the fake window, which plays the page's side in
// C++: what the page makes of the pieces it is sent must be the value the
// text denoted, byte for byte, in the order the calls were made.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "platform/fake/fake_web_window.h"
#include "platform/page_channel.h"

namespace {

using platform::FakeWebWindow;
using platform::kLongStringBytes;
using platform::kPageCallPieceBytes;
using platform::PageAnswer;

// The call as the page receives it, from the value the text denotes.
std::string received(const std::string& function, std::string_view text) {
  return function + "(" + json::write(json::parse(text)) + ")";
}

// A JSON string literal (quotes included) of exactly `bytes` bytes, of
// `unit` repeated, then 'x' to fill; unit is written as it stands.
std::string literal_of(std::size_t bytes, std::string_view unit = "x") {
  std::string s = "\"";
  while (s.size() + unit.size() + 1 <= bytes) s += unit;
  while (s.size() + 1 < bytes) s += 'x';
  return s + "\"";
}

// An array of short strings whose text is exactly `bytes` long.
std::string short_strings_of(std::size_t bytes) {
  std::string s = "[";
  while (s.size() + 1 < bytes) {
    if (s.size() > 1) s += ", ";
    const std::size_t left = bytes - s.size() - 1;
    // Room for this element and, unless it is the last, a ", " and a
    // following element of at least two bytes.
    std::size_t n = left <= 1000 ? left : (left - 1000 < 6 ? left - 8 : 998);
    s += literal_of(n);
  }
  return s + "]";
}

std::size_t count_runs(const FakeWebWindow& window, const std::string& body) {
  std::size_t n = 0;
  for (const auto& run : window.runs()) n += run.body == body ? 1 : 0;
  return n;
}

TEST(PageChannel, APieceNeverEndsInsideAUtf8Sequence) {
  // "ab" + e-acute (2 bytes) + euro sign (3 bytes) + G clef (4 bytes) + "z".
  const std::string text = "ab\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9ez";
  struct Case {
    std::size_t start, max, end;
  } cases[] = {
      {0, 2, 2},     // before the e-acute
      {0, 3, 2},     // inside it: back to its start
      {0, 5, 4},     // inside the euro sign
      {4, 2, 7},     // the euro sign alone is longer than the piece: whole
      {7, 3, 11},    // the same for the clef
      {7, 4, 11},
      {7, 5, 12},    // to the end
      {2, 100, 12},  // the rest fits
      {12, 4, 12},   // nothing left
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::piece_end(text, c.start, c.max), c.end) << "start " << c.start << ", max " << c.max;
  }
}

// Values at and around each threshold, and what tends to break text on the
// way: characters cut between pieces, lone surrogates, U+2028/U+2029, NUL,
// the bare non-finite numbers, unusual member names.
TEST(PageChannel, ThePageGetsTheValueTheTextDenoted) {
  const std::string piece_max = short_strings_of(kPageCallPieceBytes);
  const std::string pad = short_strings_of(kPageCallPieceBytes);  // makes a value long
  auto in_long_value = [&pad](const std::string& literal) { return "{\"pad\": " + pad + ", \"s\": " + literal + "}"; };
  const std::string three_byte = "\xe2\x82\xac";   // cut wherever a piece ends within it
  const std::string four_byte = "\xf0\x9d\x84\x9e";
  struct Case {
    const char* name;
    std::string text;
    std::size_t pieces;    // runs of text pieces before the call
    std::size_t apart;     // strings carried apart
  } cases[] = {
      {"short", R"({"id_coluna": "c1", "n": [1, 2.5, -0.0, NaN, Infinity, -Infinity], "t": "caf\u00e9"})", 0, 0},
      {"text one under the piece size", short_strings_of(kPageCallPieceBytes - 1), 0, 0},
      {"text exactly the piece size", piece_max, 0, 0},
      {"text one over the piece size", short_strings_of(kPageCallPieceBytes + 1), 1, 0},
      {"string one under the long size", in_long_value(literal_of(kLongStringBytes - 1)), 1, 0},
      {"string exactly the long size", in_long_value(literal_of(kLongStringBytes)), 1, 0},
      {"string one over the long size", in_long_value(literal_of(kLongStringBytes + 1)), 1, 1},
      {"the whole value one long string", literal_of(3 * kPageCallPieceBytes + 7, three_byte), 0, 1},
      {"megabytes of four-byte characters", in_long_value(literal_of(3 << 20, four_byte)), 1, 1},
      {"escapes decoded in a string apart",
       in_long_value(literal_of(kLongStringBytes + 10, R"(\"\\\/\n\t\u00e9\ud834\udd1e)")), 1, 1},
      {"U+2028 and U+2029 in a string apart", in_long_value(literal_of(kLongStringBytes + 10, R"(a\u2028b\u2029)")),
       1, 1},
      {"a lone surrogate keeps its string in the text",
       in_long_value(literal_of(kLongStringBytes + 10, R"(\ud800x\udc00)")), 1, 0},
      {"NUL keeps its string in the text", in_long_value(literal_of(kLongStringBytes + 10, R"(\u0000)")), 1, 0},
      {"an odd member name keeps its string in the text",
       "{\"pad\": " + pad + ", \"\\u00e9\": " + literal_of(kLongStringBytes + 10) + ", \"__proto__\": " +
           literal_of(kLongStringBytes + 10) + "}",
       1, 0},
      {"the bare numbers in a long value", "[NaN, -Infinity, " + pad + ", Infinity]", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebWindow window;
    window.hold_completions(true);
    window.call_function("renderizar", c.text, false);
    window.settle();
    ASSERT_EQ(window.scripts(), std::vector<std::string>{received("renderizar", c.text)});
    EXPECT_EQ(count_runs(window, platform::page_piece_body()), c.pieces);
    std::size_t apart = 0;
    for (std::size_t i = 0; i < 4; ++i) apart += count_runs(window, platform::page_string_piece_body(i)) > 0 ? 1 : 0;
    EXPECT_EQ(apart, c.apart);
    for (const auto& run : window.runs()) {
      const std::string& a = run.args.at("a");
      EXPECT_LE(a.size(), kPageCallPieceBytes);
      EXPECT_TRUE(json::is_utf8(a)) << "a string argument must be text";
    }
  }
}

TEST(PageChannel, CallsOfEverySizeKeepTheirOrder) {
  FakeWebWindow window;
  window.hold_completions(true);
  const std::string long_text = "{\"s\": " + literal_of(kPageCallPieceBytes * 2) + "}";
  const std::string long_list = short_strings_of(kPageCallPieceBytes * 3);
  window.call_function("a", "1", false);
  window.call_function("b", long_text, false);
  window.call_function("c", "2", true);
  window.call_function("d", long_list, false);
  window.call_function("e", "3", false);
  window.run_posted();
  // What follows a long call waits for the page to take its pieces.
  EXPECT_EQ(window.scripts(), std::vector<std::string>{"a(1)"});
  window.settle();
  EXPECT_EQ(window.scripts(),
            (std::vector<std::string>{"a(1)", received("b", long_text), "if (typeof c === \"function\") c(2)",
                                      received("d", long_list), "e(3)"}));
}

TEST(PageChannel, AnswersReachThePromiseInTheirPlace) {
  FakeWebWindow window;
  window.hold_completions(true);
  std::vector<PageAnswer> replies;
  std::vector<std::string> kept;   // what the page held when each long reply came
  auto reply = [&](PageAnswer a) {
    if (a.kept > 0) kept.push_back(window.take_kept_answer(a.kept));
    replies.push_back(std::move(a));
  };
  // Megabytes of saved copies, as a start with a large deck reads them.
  std::string rows = "[";
  for (int i = 0; i < 4; ++i) {
    if (i > 0) rows += ", ";
    rows += "{\"id\": \"c" + std::to_string(i) + "\", \"cache\": " + literal_of(1 << 20, "\\u00e9\\\"") + "}";
  }
  rows += "]";
  window.channel().answer("{\"ok\": true}", reply);
  window.channel().answer(rows, reply);
  window.call_function("after", "1", false);
  window.channel().answer(rows, reply);
  window.run_posted();
  ASSERT_EQ(replies.size(), 1u) << "a short answer goes at once";
  EXPECT_EQ(replies[0].text, "{\"ok\": true}");
  EXPECT_EQ(replies[0].kept, 0u);
  window.settle();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].kept, 1u);
  EXPECT_EQ(replies[2].kept, 2u);
  EXPECT_EQ(kept, std::vector<std::string>(2, json::write(json::parse(rows))));
  EXPECT_EQ(window.take_kept_answer(1), "") << "read once";
  EXPECT_EQ(window.scripts(), std::vector<std::string>{"after(1)"});
}

// The view destroyed while a long call and a long answer are on their way:
// what waits is let go, and nothing made afterwards reaches the page.
TEST(PageChannel, APageGoneMidwayDropsWhatWaits) {
  FakeWebWindow window;
  window.hold_completions(true);
  auto token = std::make_shared<int>(0);
  int replies = 0;
  // Each reply holds the token; none is kept here.
  auto reply = [&token, &replies] { return [token, &replies](PageAnswer) { ++replies; }; };
  const std::string long_text = short_strings_of(kPageCallPieceBytes * 4);
  window.call_function("f", long_text, false);
  window.channel().answer(long_text, reply());
  window.run_posted();
  ASSERT_TRUE(window.complete_next());
  window.close_page();
  window.call_function("g", "1", false);
  window.channel().answer("2", reply());
  window.channel().answer(long_text, reply());
  window.settle();
  EXPECT_TRUE(window.scripts().empty());
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(token.use_count(), 1) << "every reply was let go";
}

TEST(PageChannel, ManyThreadsCallAtOnce) {
  FakeWebWindow window;
  constexpr int kThreads = 6;
  constexpr int kCalls = 40;
  const std::string long_text = "{\"s\": " + literal_of(kLongStringBytes * 5) + ", \"n\": 1}";
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string text = i % 10 == 3 ? long_text : "[" + std::to_string(t) + ", " + std::to_string(i) + "]";
        window.call_function("f" + std::to_string(t), text, false);
        window.channel().answer(i % 10 == 5 ? long_text : "true", [&answered](PageAnswer) { ++answered; });
      }
    });
  }
  const std::size_t total = kThreads * kCalls;
  ASSERT_TRUE(window.wait_for_scripts(total, std::chrono::seconds(60)));
  for (std::thread& t : threads) t.join();
  window.settle();
  EXPECT_EQ(answered.load(), static_cast<int>(total));
  std::vector<std::vector<std::string>> by_thread(kThreads);
  for (const std::string& script : window.scripts()) {
    by_thread.at(std::stoi(script.substr(1))).push_back(script);
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(by_thread[t].size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
      const std::string f = "f" + std::to_string(t);
      EXPECT_EQ(by_thread[t][i], i % 10 == 3 ? received(f, long_text)
                                             : received(f, "[" + std::to_string(t) + ", " + std::to_string(i) + "]"));
    }
  }
}

// The window.Api script names every operation once, written as JSON strings.
TEST(PageChannel, TheBridgeScriptNamesEachOperation) {
  const std::string script = platform::bridge_script("quorvel", {"obter_tema", "a\"b"});
  EXPECT_NE(script.find(R"(var names = ["obter_tema", "a\"b"];)"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(handlers["quorvel"])"), std::string::npos);
}

}  // namespace
