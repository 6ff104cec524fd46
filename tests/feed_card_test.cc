// Cards from single posts. Every case runs through both ways a post becomes
// a card (a parsed tree, and the text of a response body), which must agree.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "feed/body.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

constexpr std::string_view kAvatarStyle = "&background=1d9bf0&color=fff&bold=true&rounded=true";

// The card as ASCII JSON text, or nullopt when the post is skipped. The
// post goes both ways a body becomes cards: straight from its checked text,
// and through the reader's tree; both must give the same bytes.
std::optional<std::string> card_text(const std::string& post, std::string_view term) {
  const std::string body = "[" + post + "]";
  feed::CardsText from_text = feed::body_to_cards(body, term, true);
  const json::Value tree = json::parse(body);
  feed::CardsText from_tree = feed::detail::cards_from(json::LazyValue(tree), term, true);
  EXPECT_EQ(from_text.text, from_tree.text) << post;
  EXPECT_EQ(from_text.count, from_tree.count) << post;
  if (from_text.count == 0) return std::nullopt;
  EXPECT_EQ(from_text.count, 1u) << post;
  return from_text.text.substr(1, from_text.text.size() - 2);
}

// The card as a value, or nullopt when the post is skipped.
std::optional<json::Value> card(const std::string& post, std::string_view term) {
  std::optional<std::string> text = card_text(post, term);
  return text ? std::optional(json::parse(*text)) : std::nullopt;
}

// One member of the card as ASCII JSON text.
std::string member(const std::string& post, std::string_view term, std::string_view name) {
  std::optional<json::Value> c = card(post, term);
  if (!c) return "(skipped)";
  const json::Value* v = c->as_object().find(name);
  return v != nullptr ? json::write(*v) : "(absent)";
}

std::string generated_avatar(std::string_view encoded_name) {
  return "\"https://ui-avatars.com/api/?name=" + std::string(encoded_name) + std::string(kAvatarStyle) + "\"";
}

TEST(Card, EmptyPostFallsBackOnTheTermInEveryMember) {
  EXPECT_EQ(card_text("{}", "ab"),
            "{\"id\": \"0\", \"name\": \"ab\", \"handle\": \"@ab\", \"avatar\": " + generated_avatar("ab") +
                ", \"text\": \"\", \"midia_url\": null, \"link_post\": \"https://x.com/ab\", \"time\": \"recente\", "
                "\"replies\": \"0\", \"rts\": \"0\", \"likes\": \"0\"}");
}

TEST(Card, FullPost) {
  std::string post = R"({"tweet_id": "12", "created_at": "Sun Aug 31 00:29:15 +0000 2014", "text": "hi & bye",
    "author": {"screen_name": "sn", "name": "N", "avatar": "https://i/p_normal.jpg"},
    "media": {"photo": [{"media_url_https": "https://m/1.jpg"}, {"media_url_https": "https://m/2.jpg"}]},
    "replies": 3, "retweets": "4", "favorites": 5})";
  EXPECT_EQ(card_text(post, "ab"),
            "{\"id\": \"12\", \"name\": \"N\", \"handle\": \"@sn\", \"avatar\": \"https://i/p.jpg\", "
            "\"text\": \"hi &amp; bye\", \"midia_url\": \"https://m/1.jpg\", \"link_post\": \"https://x.com/sn/status/12\", "
            "\"time\": \"Aug 31 \", \"replies\": \"3\", \"rts\": \"4\", \"likes\": \"5\"}");
}

TEST(Card, Members) {
  struct Case {
    std::string post, term, name, expected;
  } cases[] = {
      // Ids: the first present member, as found; only the string "0" means none.
      {R"({"tweet_id": null, "id": "5"})", "ab", "id", "null"},
      {R"({"tweet_id": null, "id": "5"})", "ab", "link_post", R"("https://x.com/ab/status/null")"},
      {R"({"id_str": "7", "id": "5"})", "ab", "id", R"("7")"},
      {R"({"tweet_id": "0", "author": {"screen_name": "sn"}})", "ab", "link_post", R"("https://x.com/ab")"},
      {R"({"tweet_id": "0", "author": {"screen_name": "sn"}})", "ab", "handle", R"("@sn")"},
      {R"({"id": 0, "author": {"screen_name": "sn"}})", "ab", "link_post", R"("https://x.com/sn/status/0")"},
      {R"({"id": -0})", "ab", "link_post", R"("https://x.com/ab/status/0")"},
      {R"({"id": 505874924095815681})", "ab", "id", "505874924095815681"},
      {R"({"id": 123456789012345678901234567890})", "ab", "link_post",
       R"("https://x.com/ab/status/123456789012345678901234567890")"},
      // Nothing in the post's address is encoded.
      {"{}", "a b", "link_post", R"("https://x.com/a b")"},
      {R"({"id": 1, "author": {"screen_name": "a/b c"}})", "ab", "link_post", R"("https://x.com/a/b c/status/1")"},
      // "_normal" goes in one pass, left to right, case mattering.
      {R"({"author": {"avatar": "a_normal_normal.jpg"}})", "ab", "avatar", R"("a.jpg")"},
      {R"({"author": {"avatar": "a_norm_normalal"}})", "ab", "avatar", R"("a_normal")"},
      {R"({"author": {"avatar": "_NORMAL"}})", "ab", "avatar", R"("_NORMAL")"},
      {R"({"author": {"avatar": "_normal"}})", "ab", "avatar", R"("")"},
      // Empty avatars get the generated address, from the percent-encoded name.
      {R"({"author": {"avatar": null}})", "ab", "avatar", generated_avatar("ab")},
      {R"({"author": {"avatar": false, "name": "Zé Ninguém"}})", "ab", "avatar", generated_avatar("Z%C3%A9%20Ningu%C3%A9m")},
      {R"({"author": {"avatar": 0, "name": "a/b~c"}})", "ab", "avatar", generated_avatar("a/b~c")},
      {R"({"author": {"avatar": [], "name": ""}})", "ab", "avatar", generated_avatar("")},
      {R"({"author": {"avatar": {}}})", "a b", "avatar", generated_avatar("a%20b")},
      {R"({"author": {"avatar": "x", "name": "\ud800"}})", "ab", "name", R"("\ud800")"},
      {R"({"author": {"avatar": "x", "name": 5}})", "ab", "name", "5"},
      // The first photo only, as found.
      {R"({"media": null})", "ab", "midia_url", "null"},
      {R"({"media": [{"photo": [{"media_url_https": "u"}]}]})", "ab", "midia_url", "null"},
      {R"({"media": "x"})", "ab", "midia_url", "null"},
      {R"({"media": {"photo": {"media_url_https": "u"}}})", "ab", "midia_url", "null"},
      {R"({"media": {"photo": []}})", "ab", "midia_url", "null"},
      {R"({"media": {"photo": [{}, {"media_url_https": "u"}]}})", "ab", "midia_url", "null"},
      {R"({"media": {"photo": [{"media_url_https": 7}]}})", "ab", "midia_url", "7"},
      // Post text: escaped when a string, else as found unless a quote follows.
      {R"({"text": "a<b \"c\" 'd' & é"})", "ab", "text", R"("a&lt;b &quot;c&quot; &#x27;d&#x27; &amp; \u00e9")"},
      {R"({"full_text": "f", "text": "t"})", "ab", "text", R"("t")"},
      {R"({"full_text": "f<"})", "ab", "text", R"("f&lt;")"},
      {R"({"text": null, "full_text": "f"})", "ab", "text", "null"},
      {R"({"text": {"a": [1, 2.5]}})", "ab", "text", R"({"a": [1, 2.5]})"},
      {R"({"quoted": {}})", "ab", "text", R"("")"},
      {R"({"quoted": "q", "text": "t"})", "ab", "text", R"("t")"},
      // Time: code points 4 to 11 of the creation date, not trimmed.
      {R"({"created_at": "abcd"})", "ab", "time", R"("")"},
      {R"({"created_at": "abcdef"})", "ab", "time", R"("ef")"},
      {R"({"created_at": "abcdefghijklm"})", "ab", "time", R"("efghijk")"},
      {R"({"created_at": "abcdef   "})", "ab", "time", R"("ef   ")"},
      {R"({"created_at": "日曜日 8月31日 00時"})", "ab", "time", R"("8\u670831\u65e5 0")"},
      {R"({"created_at": "abc😀efgh"})", "ab", "time", R"("efgh")"},
      // Counts, and the text form of values that are not strings or integers.
      {R"({"replies": -0, "retweets": -12, "favorites": "9k"})", "ab", "rts", R"("-12")"},
      {R"({"replies": -0})", "ab", "replies", R"("0")"},
      {R"({"favorites": null})", "ab", "likes", R"("null")"},
      {R"({"favorites": true})", "ab", "likes", R"("true")"},
      {R"({"favorites": 1.5})", "ab", "likes", R"("1.5")"},
      {R"({"favorites": 1e20})", "ab", "likes", R"("1e+20")"},
      {R"({"favorites": [1, "x"]})", "ab", "likes", R"("[1, \"x\"]")"},
      {R"({"author": {"screen_name": {"a": null}}})", "ab", "handle", R"("@{\"a\": null}")"},
      {R"({"author": {"screen_name": 3.0}, "id": 4})", "ab", "link_post", R"("https://x.com/3.0/status/4")"},
      // A name given twice takes its last value; escaped names and text read alike.
      {R"({"text": "a", "text": "b"})", "ab", "text", R"("b")"},
      {R"({"t\u0065xt": "a\n\u00e9\ud83d\ude00\ud800\/"})", "ab", "text", R"("a\n\u00e9\ud83d\ude00\ud800/")"},
  };
  for (const Case& c : cases) EXPECT_EQ(member(c.post, c.term, c.name), c.expected) << c.post << " " << c.name;
}

TEST(Card, SkipsUnreadablePosts) {
  const char* skipped[] = {
      "null", "[]", "\"post\"", "5",
      R"({"author": null})",
      R"({"author": "sn"})",
      R"({"author": {"avatar": true}})",
      R"({"author": {"avatar": [0]}})",
      R"({"author": {"avatar": 1}})",
      R"({"author": {"name": "\ud800"}})",
      R"({"author": {"name": 5}})",
      R"({"author": {"name": null}})",
      R"({"media": {"photo": ["https://m/1.jpg"]}})",
      R"({"media": {"photo": [null, {"media_url_https": "u"}]}})",
      R"({"quoted": {"author": null}})",
      R"({"quoted": {"author": []}})",
      R"({"created_at": null})",
      R"({"created_at": 20140831})",
      R"({"created_at": false})",
      R"({"created_at": {}})",
      R"({"created_at": ["Sun Aug 31"]})",
  };
  for (const char* post : skipped) EXPECT_EQ(card_text(post, "ab"), std::nullopt) << post;
  // An unencodable term only matters where an avatar must be generated.
  EXPECT_EQ(card_text("{}", "\xed\xa0\x80"), std::nullopt);
  EXPECT_NE(card_text(R"({"author": {"avatar": "a"}})", "\xed\xa0\x80"), std::nullopt);
}

TEST(Card, QuoteBlockIsExact) {
  std::string post = R"({"text": "t", "quoted": {"author": {"name": "Q & A", "screen_name": "q<s"}, "text": "<i>x</i>"}})";
  const std::string block = R"(
                            <div class="mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight">
                                <div class="flex items-center gap-1 font-bold text-white opacity-80 mb-0.5">
                                    <span>Q &amp; A</span> <span class="text-gray-500 font-normal">@q&lt;s</span>
                                </div>
                                <p class="text-gray-400">&lt;i&gt;x&lt;/i&gt;</p>
                            </div>
                            )";
  std::optional<json::Value> quoting = card(post, "ab");
  ASSERT_TRUE(quoting);
  EXPECT_EQ(quoting->as_object().find("text")->as_string(), "t" + block);

  struct Case {
    std::string post, name_handle_text;
  } cases[] = {
      // No author: "Post" and a bare "@"; no fallback to full_text.
      {R"({"quoted": {"full_text": "f"}})", "Post|@|"},
      {R"({"quoted": {"author": {}, "text": null}})", "Post|@|null"},
      {R"({"quoted": {"author": {"name": null, "screen_name": 12}, "text": 1.5}})", "null|@12|1.5"},
      {R"({"quoted": {"author": {"name": ["\""]}}})", "[&quot;\\&quot;&quot;]|@|"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> quoted = card(c.post, "ab");
    ASSERT_TRUE(quoted) << c.post;
    std::string text(quoted->as_object().find("text")->as_string());
    auto between = [&](std::string_view open, std::string_view close) {
      std::size_t a = text.find(open) + open.size();
      return text.substr(a, text.find(close, a) - a);
    };
    EXPECT_EQ(between("<span>", "</span>") + "|" + between("font-normal\">", "</span>") + "|" +
                  between("text-gray-400\">", "</p>"),
              c.name_handle_text)
        << c.post;
  }
  // A post text that is not a string takes its text form before the block.
  std::string head = R"("{&quot;a&quot;: &quot;&lt;&quot;}\n )";
  EXPECT_EQ(member(R"({"text": {"a": "<"}, "quoted": {"text": "q"}})", "ab", "text").substr(0, head.size()), head);
}

}  // namespace
