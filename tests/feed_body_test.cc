// Response bodies to card lists: the body's forms, the refusals, and real
// pages of posts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/lazy.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// The cards of body as values, or the refusal's description.
struct Outcome {
  // A null value when the body was refused; otherwise an array, possibly empty.
  json::Value cards;
  std::string refusal;
};

// Parsing the text back proves that it is valid JSON, and the count reported beside it must match
// the array's length.
Outcome outcome(const feed::CardsText& cards) {
  json::Value values = json::parse(cards.text);
  EXPECT_EQ(values.as_array().size(), cards.count);
  return {std::move(values), {}};
}

// Only ExchangeFailure becomes a refusal, and its state must be resposta_invalida; any other
// exception escapes and fails the test.
Outcome cards_of(std::string_view body, bool first_page = true) {
  try {
    return outcome(feed::body_to_cards(body, "ab", first_page));
  } catch (const feed::ExchangeFailure& e) {
    EXPECT_EQ(e.estado(), feed::Estado::resposta_invalida);
    return {json::Value(), e.what()};
  }
}

// The ids of the cards, comma-separated, or "fail".
std::string ids(const Outcome& r) {
  // Kept apart from the empty string, which means that the body was accepted and gave no cards.
  if (!r.refusal.empty()) return "fail";
  std::string out;
  for (const json::Value& card : r.cards.as_array()) {
    if (!out.empty()) out += ',';
    // Written as JSON, so the kind stays visible: the number 2 gives 2, while the string "0" gives
    // "0" with its quotes.
    out += json::write(*card.as_object().find("id"));
  }
  return out;
}

std::string ids(std::string_view body, bool first_page = true) { return ids(cards_of(body, first_page)); }

// A file that can't be opened gives an empty string, so callers must check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same body through the parsed tree, bypassing the quick check.
Outcome through_tree(std::string_view body, bool first_page) {
  // Parsed outside the try: a body the reader can't parse is an error of the test here, not a
  // refusal.
  json::Value root = json::parse(body);
  try {
    return outcome(feed::detail::cards_from(json::LazyValue(root), "ab", first_page));
  } catch (const feed::ExchangeFailure& e) {
    return {json::Value(), e.what()};
  }
}

// The text handed over in pieces (one for each card at most), joined; or
// what was handed over before the refusal, with "refused" after it.
std::string in_pieces(std::string_view body, bool first_page, std::size_t& count) {
  std::string joined;
  try {
    // When the call throws, count keeps the value the caller gave it, because the assignment is
    // not reached.
    count = feed::body_to_cards(body, "ab", first_page, [&](std::string_view piece) { joined += piece; }, 1);
  } catch (const feed::ExchangeFailure&) {
    joined += "refused";
  }
  return joined;
}

// The cards written straight from a checked body must be the same bytes as
// those written through the reader's tree, and as those handed over in
// pieces. Returns how many cards there were.
std::size_t expect_same_text(std::string_view body, bool first_page) {
  std::size_t count_in_pieces = 0;
  const std::string pieces = in_pieces(body, first_page, count_in_pieces);
  feed::CardsText text;
  try {
    text = feed::body_to_cards(body, "ab", first_page);
  } catch (const feed::ExchangeFailure&) {
    // An exact match: a single piece handed over before the throw would stand in front of the
    // word.
    EXPECT_EQ(pieces, "refused") << "nothing is handed over before a refusal";
    return 0;
  }
  EXPECT_EQ(pieces, text.text) << body.substr(0, 40);
  EXPECT_EQ(count_in_pieces, text.count);
  // The tree is compared only for bodies that pass the quick check. One that fails it but still
  // reads has just its pieces compared with the whole text.
  if (json::check_text(body)) {
    json::Value root = json::parse(body);
    EXPECT_EQ(feed::detail::cards_from(json::LazyValue(root), "ab", first_page).text, text.text) << body.substr(0, 40);
  }
  return text.count;
}

// The pinned post comes first wherever it stands in the body, only on the first page, and isn't
// dropped when the timeline repeats it: pinned 1 with 1 and 2 gives "1,1,2". A null, number or
// boolean timeline fails. A string or an object counts as no posts, but fails when a pinned post
// has to go in front of it. Of two members with the same name the last one counts.
TEST(Body, TakesItemsByForm) {
  struct Case {
    std::string body;
    bool first_page;
    std::string expected;
  } cases[] = {
      {R"({"timeline": [{"id": 1}, {"id": 2}], "next": "c"})", true, "1,2"},
      {R"({"timeline": []})", true, ""},
      {R"({"posts": [{"id": 1}]})", true, ""},
      {R"({"pinned": {"id": 9}, "timeline": [{"id": 1}]})", true, "9,1"},
      {R"({"timeline": [{"id": 1}], "pinned": {"id": 9}})", true, "9,1"},
      {R"({"pinned": {"id": 9}, "timeline": [{"id": 1}]})", false, "1"},
      {R"({"pinned": {"id": 1}, "timeline": [{"id": 1}, {"id": 2}]})", true, "1,1,2"},
      {R"({"pinned": {"id": 9}})", true, "9"},
      {R"({"pinned": {"id": 9}})", false, ""},
      {R"({"pinned": {"author": null}})", true, ""},
      {R"({"pinned": {}, "timeline": [{"id": 1}]})", true, "1"},
      {R"({"pinned": [{"id": 9}], "timeline": [{"id": 1}]})", true, "1"},
      {R"({"timeline": [{"id": 1}, 5, {"author": null}, {"id": 2}]})", true, "1,2"},
      {R"({"timeline": 5, "timeline": [{"id": 1}]})", true, "1"},
      {R"([{"id": 1}, "x", {"id": 2}])", true, "1,2"},
      {R"( [] )", true, ""},
      {R"("x")", true, ""},
      {"5", true, ""},
      {"null", true, ""},
      // A timeline that can't hold posts.
      {R"({"timeline": null})", true, "fail"},
      {R"({"timeline": 0})", false, "fail"},
      {R"({"timeline": true})", true, "fail"},
      {R"({"timeline": {"id": 1}})", true, ""},
      {R"({"timeline": "x", "pinned": {"id": 9}})", false, ""},
      {R"({"timeline": "x", "pinned": {"id": 9}})", true, "fail"},
      {R"({"timeline": {}, "pinned": {"id": 9}})", true, "fail"},
      {R"({"timeline": {}, "pinned": {}})", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(c.body, c.first_page), c.expected) << c.body << " " << c.first_page;
    // Both routes must agree on refusals as well as on ids, so a rule changed in one place only is
    // noticed here.
    EXPECT_EQ(ids(through_tree(c.body, c.first_page)), c.expected) << c.body << " " << c.first_page;
    expect_same_text(c.body, c.first_page);
  }
}

TEST(Body, RefusesUnreadableBodiesWithOneLineSayingWhere) {
  std::string deep(20000, '[');
  // One digit over the longest integer accepted: 4301 are refused here, while 4300 must read
  // below.
  std::string long_integer = "[" + std::string(4301, '7') + "]";
  // The body with a zero byte is built with its length, 6, since a plain literal would end at that
  // byte.
  const std::string bodies[] = {
      "", " ", "{", "[1,]", R"({"a" 1})", "\xef\xbb\xbf[]", "[\"\xff\"]", "[\"\xed\xa0\x80\"]", "[\"\xc0\xaf\"]",
      "[\"a\nb\"]", "[-NaN]", "[01]", "[1] [2]", deep, long_integer, std::string("[\"a\0\"]", 6),
      // The same faults deep inside long strings, which are checked in blocks.
      "[\"" + std::string(37, 'a') + "\n\"]", "[\"" + std::string(37, 'a') + "\xff\"]",
      "[\"" + std::string(37, 'a') + "\xed\xa0\x80\"]", "[\"" + std::string(37, 'a') + "\\x\"]",
  };
  for (const std::string& body : bodies) {
    std::string refusal = cards_of(body).refusal;
    // The message must give the position in bytes and stay on one line.
    EXPECT_NE(refusal.find("byte"), std::string::npos) << body.substr(0, 20) << ": " << refusal;
    EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
    expect_same_text(body, true);
  }
  // What the quick check leaves to the reader still reads.
  std::string deep_ok = std::string(2000, '[') + std::string(2000, ']');
  // Accepted but without cards: the only item of the outer array is itself an array, and items
  // that aren't objects are skipped.
  EXPECT_EQ(ids(deep_ok), "");
  std::string deep_post = R"([{"id": 3, "text": )" + deep_ok + R"(}])";
  EXPECT_EQ(ids(deep_post), "3");
  std::string big = "[{\"id\": " + std::string(4300, '1') + "}]";
  // All 4300 digits must come back, so the id can't have passed through a fixed-size integer or a
  // double.
  EXPECT_EQ(ids(big), std::string(4300, '1'));
  // NaN and -Infinity are read as numbers although standard JSON has neither, while -NaN is among
  // the refused bodies above.
  EXPECT_EQ(ids("\t\r\n [{\"id\":NaN},{\"id\":-Infinity}] \n"), "NaN,-Infinity");
  for (const std::string& body : {deep_ok, deep_post, big}) expect_same_text(body, true);
  // Members that go into the text as they stand, in every kind and spelling.
  EXPECT_EQ(expect_same_text(R"([{"id": -0, "text": [1.50, -0.0, 1E400, "\u00e9\ud83d\ude00\ud800/\/"], "author": )"
                   R"({"name": {"a\u0062": [true, false, null]}, "avatar": "a_normal"}, "media": {"photo": [{"media_url_https": 0.0001}]}},)"
                   R"( {"tweet_id": "\u0000\t\"", "text": 12345678901234567890123, "author": {"name": "\u2028\u00ff"}},)"
                   R"( {"id": NaN, "author": {"name": -0, "avatar": "b"}, "text": {}, "media": {"photo": [{"media_url_https": "x"}]}}])",
                             true),
            3u);
}

// Members are looked up in what the check noted; they must be found as the
// reader finds them: escaped names, a name given twice, objects and arrays
// in between, many members.
TEST(Body, FindsMembersAsTheReaderDoes) {
  // One post whose own id comes after 40 members that each hold an object with an id; the lookup
  // must give 41 and not one of the nested ids 0 to 39. The name m3 also appears twice.
  std::string many = "[{";
  for (int i = 0; i < 40; ++i) many += "\"m" + std::to_string(i) + "\": {\"id\": " + std::to_string(i) + "}, ";
  many += "\"id\": 41, \"m3\": 0}]";
  // More objects and members than are noted in place before the heap.
  std::string long_list = "{\"timeline\": [";
  std::string long_list_ids;
  // Each post holds a nested object, so the list has 3000 objects, with four members noted for
  // each post: a, b, id and c.
  for (int i = 0; i < 1500; ++i) {
    if (i != 0) {
      long_list += ", ";
      long_list_ids += ",";
    }
    long_list += "{\"a\": {\"b\": 1}, \"id\": " + std::to_string(i) + ", \"c\": 2}";
    long_list_ids += std::to_string(i);
  }
  long_list += "]}";
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {R"([{"\u0069d": 5}])", "5"},
      {R"([{"id": 1, "id": 2}])", "2"},
      {R"([{"id": 1, "x": {"id": 7, "y": [{"id": 8}]}, "id": 3}])", "3"},
      {R"([{"author": {"screen_name": "a"}, "author": {"screen_name": "b"}, "id": 1}])", "1"},
      {R"({"timeline": [{"id": 1}], "pinned": {"x": [{"id": 5}], "id": 9}})", "9,1"},
      {R"({"x": {"timeline": [{"id": 6}]}, "timeline": [[{"id": 1}], {"q": [], "id": 2}, {}]})", "2,\"0\""},
      {R"([{"a": {"b": {"c": {}}}, "id": 4, "media": {"photo": [{"x": {}}, {"media_url_https": "y"}]}}])", "4"},
      {R"([{"id": 1, "media": {"photo": [{"media_url_https": "p", "media_url_https": "q"}]}, "quoted": )"
       R"({"author": {"name": "n", "na\u006de": "m"}, "text": "t"}}])", "1"},
      {many, "41"},
      {long_list, long_list_ids},
      {R"([{"tweet_ix": 5, "text": 1, "texts": 2, "id": 2}])", "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(c.body), c.expected) << c.body;
    expect_same_text(c.body, true);
  }
}

// Text in other scripts is checked in runs; a fault anywhere in a run is
// found, and every well-formed character passes.
TEST(Body, ChecksEveryCharacterOfLongRuns) {
  // A three-byte character, so that each one added moves the tested bytes by three.
  const std::string kana = "\xe3\x81\x82";
  // Mostly the edges of what UTF-8 allows: U+0800, the last code point before the surrogates,
  // U+FFFF and U+10FFFF, with a common two-byte and a common four-byte character between them.
  const std::string good[] = {"\xe0\xa0\x80", "\xed\x9f\xbf", "\xef\xbf\xbf", "\xc3\xa9", "\xf0\x9f\x98\x80",
                              "\xf4\x8f\xbf\xbf"};
  // One fault each: overlong forms, a surrogate, a character cut short, a lone continuation byte,
  // a value above U+10FFFF, a lead byte that UTF-8 never uses, and a wrong second byte.
  const std::string bad[] = {"\xe0\x9f\xbf", "\xed\xa0\x80", "\xe3\x81", "\x80", "\xf4\x90\x80\x80",
                             "\xc1\xbf", "\xf5\x80\x80\x80", "\xe3\xc1\x82", "\xf0\x8f\xbf\xbf"};
  auto body_with = [&](int before, const std::string& s) {
    std::string text;
    for (int i = 0; i < before; ++i) text += kana;
    text += s;
    // 24 more bytes follow, so the tested character lies inside the run and not at its end.
    for (int i = 0; i < 8; ++i) text += kana;
    return "[{\"id\": 1, \"text\": \"" + text + "\"}]";
  };
  // From 0 to 6 characters in front put the tested one 0, 3, 6 and so on up to 18 bytes into the
  // string, so it meets the block boundaries at different places.
  for (int before = 0; before < 7; ++before) {
    for (const std::string& g : good) {
      std::string body = body_with(before, g);
      EXPECT_TRUE(json::check_text(body)) << before << " " << g;
      EXPECT_EQ(expect_same_text(body, true), 1u);
    }
    for (const std::string& b : bad) {
      std::string body = body_with(before, b);
      EXPECT_FALSE(json::check_text(body)) << before;
      // The quick check turning the body down isn't enough, as the reader then gets its say: it
      // must refuse the body too.
      EXPECT_EQ(ids(body), "fail") << before;
    }
  }
}

// The parameter is the name of a file in the test data directory.
class RealPage : public ::testing::TestWithParam<const char*> {};

TEST_P(RealPage, EveryPostBecomesACard) {
  const std::string body = read_file(std::string(QUORVEL_TESTDATA_DIR) + "/" + GetParam());
  // Stops here when the file is missing or empty, before the parse below can throw a less telling
  // error.
  ASSERT_FALSE(body.empty());
  EXPECT_TRUE(json::check_text(body));
  const json::Value root = json::parse(body);
  const json::Array& posts = root.as_object().find("timeline")->as_array();

  Outcome r = cards_of(body);
  ASSERT_EQ(r.refusal, "");
  const json::Array& cards = r.cards.as_array();
  ASSERT_EQ(cards.size(), 100u);

  int photos = 0;
  int quotes = 0;
  // Card i is compared with post i, which works because every item gives one card, in order, with
  // no pinned post in front.
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const json::Object& card = cards[i].as_object();
    const json::Object& post = posts[i].as_object();
    const std::string id(post.find("tweet_id")->as_string());
    // The id must stay a string, as tweet_id is in the body: a number this long would lose digits
    // in a page that reads it as a double.
    EXPECT_EQ(*card.find("id"), json::Value(id));
    EXPECT_EQ(card.find("link_post")->as_string(),
              "https://x.com/" + std::string(post.find("author")->as_object().find("screen_name")->as_string()) +
                  "/status/" + id);
    // The part of the address that asks for the small picture must be gone.
    EXPECT_EQ(card.find("avatar")->as_string().find("_normal"), std::string::npos);
    if (const json::Value* media = post.find("media")) {
      ++photos;
      // Only the first photo of a post is used.
      EXPECT_EQ(*card.find("midia_url"),
                *media->as_object().find("photo")->as_array()[0].as_object().find("media_url_https"));
    } else {
      EXPECT_TRUE(card.find("midia_url")->is_null());
    }
    if (post.contains("quoted")) {
      ++quotes;
      // A quoted post has no member of its own here; it shows as a paragraph of markup inside the
      // card's text.
      EXPECT_NE(card.find("text")->as_string().find("<p class=\"text-gray-400\">"), std::string::npos);
    }
    EXPECT_EQ(card.find("time")->as_string().size(), 7u);
  }
  EXPECT_EQ(photos, 6);
  expect_same_text(body, true);
  expect_same_text(body, false);
  // The expected count depends on the file's name, so a page added to the list below must contain
  // 6 photos and either no quotes or, with rtquoted in its name, 73.
  EXPECT_EQ(quotes, std::string(GetParam()).find("rtquoted") != std::string::npos ? 73 : 0);

  const std::string text = feed::body_to_cards(body, "ab", true).text;
  // Characters outside ASCII must be written as escapes, so the text has the same bytes in any
  // encoding that extends ASCII.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  // Parsing the cards and writing them again must give the same bytes: the direct route has to
  // follow the writer's spacing, member order and escapes.
  EXPECT_EQ(json::write(r.cards), text);

  const json::Object& first = cards[0].as_object();
  EXPECT_EQ(first.find("id")->as_string(), "505874924095815681");
  EXPECT_EQ(first.find("avatar")->as_string(),
            "https://pbs.twimg.com/profile_images/497760886795153410/LDjAwR_y.jpeg");
  // Month, day and a trailing space, which makes the 7 characters checked for every card above.
  EXPECT_EQ(first.find("time")->as_string(), "Aug 31 ");
}

INSTANTIATE_TEST_SUITE_P(Testdata, RealPage,
                         ::testing::Values("timeline_twitter.json", "timeline_twitter_rtquoted.json"));

}  // namespace
