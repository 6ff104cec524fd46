#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/bridge_script.h"

namespace {

using platform::PageText;
using platform::piece_end;
using platform::take_out_long_strings;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

TEST(PagePieces, APieceNeverEndsInsideAUtf8Sequence) {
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
    EXPECT_EQ(piece_end(text, c.start, c.max), c.end) << "start " << c.start << ", max " << c.max;
  }

  // Cut in pieces of every small size, the text comes back whole and each
  // piece starts a sequence.
  for (std::size_t max = 1; max <= 6; ++max) {
    std::string joined;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = piece_end(text, at, max);
      ASSERT_GT(end, at);
      EXPECT_FALSE(continuation(text[at]));
      joined += std::string_view(text).substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(joined, text);
  }
}

// Long string values leave the text for a place list; what the page gets
// back from the rest and the strings is the value the text denoted.
TEST(PagePieces, LongStringsAreTakenOutWithTheirPlaces) {
  const std::string long_a(40, 'a');
  struct Case {
    std::string json;
    std::string rest;  // "": the text is kept whole
    std::string paths;
    std::vector<std::string> strings;
  } cases[] = {
      // In a push: a card's text, escapes decoded (a surrogate pair to
      // four bytes); a short string stays.
      {R"({"id_coluna": "c1", "tweets": [{"text": "short"}, {"text": ")" + long_a +
           R"(\"\\\/\n\u00e9\ud834\udd1e"}], "append": false})",
       R"({"id_coluna": "c1", "tweets": [{"text": "short"}, {"text": null}], "append": false})",
       R"([["tweets",1,"text"]])", {long_a + "\"\\/\n\xc3\xa9\xf0\x9d\x84\x9e"}},
      // An answer: rows of saved columns; two strings, the whole value one.
      {"[{\"cache\": \"" + long_a + "\"}, {\"cache\": \"" + long_a + "b\"}]",
       R"([{"cache": null}, {"cache": null}])", R"([[0,"cache"],[1,"cache"]])", {long_a, long_a + "b"}},
      {"\"" + long_a + "\"", "null", "[[]]", {long_a}},
      // Kept in the text: what a string argument can't carry (U+0000, a
      // lone surrogate), a place under an unusual member name, a long
      // member name itself, and text that is not well-formed.
      {"[\"" + long_a + "\\u0000\", \"" + long_a + "\\ud800\"]", "", "[]", {}},
      {"{\"__proto__\": \"" + long_a + "\", \"a\\\"b\": [\"" + long_a + "\"]}", "", "[]", {}},
      {"{\"" + long_a + "\": 1}", "", "[]", {}},
      {"[\"" + long_a, "", "[]", {}},
  };
  for (const Case& c : cases) {
    PageText text = take_out_long_strings(c.json, 30);
    EXPECT_EQ(text.json, c.rest.empty() ? c.json : c.rest) << c.json;
    EXPECT_EQ(text.paths, c.paths) << c.json;
    EXPECT_EQ(text.strings, c.strings) << c.json;
  }
}

}  // namespace
