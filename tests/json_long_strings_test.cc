// Long strings carried apart from a document's text, with the places they
// go back to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/long_strings.h"

namespace {

// Long string values leave the text for a place list; what the page gets
// back from the rest and the strings is the value the text denoted.
TEST(LongStrings, AreTakenOutWithTheirPlaces) {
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
      {"[\"" + long_a + "\"}", "", "[]", {}},
      {"[\"" + long_a + "\x01\"]", "", "[]", {}},
  };
  for (const Case& c : cases) {
    json::StringsApart text = json::take_out_long_strings(c.json, 30);
    EXPECT_EQ(text.json, c.rest.empty() ? c.json : c.rest) << c.json;
    EXPECT_EQ(text.paths, c.paths) << c.json;
    EXPECT_EQ(text.strings, c.strings) << c.json;
  }
}

}  // namespace
