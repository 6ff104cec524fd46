/*
 * Checks the JSON value type through the reader and writer: emptiness, nesting depth, equality,
 * integer text, and who owns what after copies, moves and edits. Most tests parse a short text,
 * act on the value, then compare it with another parsed value or with written text. The ownership
 * tests end scopes on purpose, so that a part is examined after its document has been destroyed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

TEST(JsonValue, EmptinessFollowsTheProgramsRule) {
  struct Case {
    const char* in;
    bool empty;
  } cases[] = {
      {"null", true},   {"false", true},  {"0", true},     {"-0", true},     {"0.0", true},    {"-0.0", true},
      {"0e5", true},    {"\"\"", true},   {"[]", true},    {"{}", true},     {"true", false},  {"1", false},
      {"-10", false},   {"1e-300", false}, {"NaN", false}, {"\" \"", false}, {"[0]", false},   {"{\"\":0}", false},
  };
  // Emptiness looks at the value and not inside containers: [0] is not empty though 0 is, and
  // 1e-300 is not zero.
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.in).is_empty(), c.empty) << c.in;
}

TEST(JsonValue, NestingDepthCountsArraysAndObjects) {
  struct Case { std::string text; std::size_t depth; } cases[] = {
      {"1", 0}, {"\"[[\"", 0}, {"[]", 1}, {"{}", 1}, {"[1, {\"a\": [2]}, []]", 3},
      {"{\"a\": {\"b\": {}}, \"c\": [[[[]]]]}", 5}};
  // Brackets inside a string don't count. In [1, {"a": [2]}, []] the outer array is 1, the object
  // 2 and [2] is 3, the deepest path.
  for (const auto& c : cases) EXPECT_EQ(json::nesting_depth(json::parse(c.text)), c.depth) << c.text;
  // Deeper than the reader takes, and than a call stack would.
  json::Value deep = json::Array{};
  for (int i = 0; i < 50000; ++i) {
    json::Array outer;
    // Moving hands the nested value over; a copy here would repeat the whole chain on every round.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // The innermost empty array counts as 1 and each of the 50000 rounds adds one level around it.
  EXPECT_EQ(json::nesting_depth(deep), 50001u);
}

TEST(JsonValue, ComparesExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equality here departs from that of double: NaN equals itself, and the two zeros differ. The
  // integer texts 0 and -0 still compare equal, while 1 and 1.0 differ in kind.
  EXPECT_EQ(json::Value(nan), json::Value(nan));
  EXPECT_NE(json::Value(0.0), json::Value(-0.0));
  EXPECT_EQ(json::parse("0"), json::parse("-0"));
  EXPECT_NE(json::parse("1"), json::parse("1.0"));
  // Member order is part of equality.
  EXPECT_NE(json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":2,"a":1})"));
  EXPECT_NE(json::parse("[[1,[2]]]"), json::parse("[[1,[3]]]"));
  EXPECT_EQ(json::parse("[[1,[2]]]"), json::parse(" [ [1, [2] ] ] "));
}

TEST(JsonValue, IntegersKeepTheirText) {
  EXPECT_EQ(json::Value(-42).integer_text(), "-42");
  // The literal 9223372036854775808 doesn't fit in a signed 64-bit integer, so the minimum is
  // spelled as a subtraction.
  EXPECT_EQ(json::Value(std::int64_t{-9223372036854775807 - 1}).integer_text(), "-9223372036854775808");
  EXPECT_EQ(json::Value::integer_from_text("-0").as_int64(), 0);
  EXPECT_EQ(json::Value::integer_from_text("9223372036854775807").as_int64(), 9223372036854775807);
  // One past the 64-bit maximum is still a valid integer text; just the conversion has no result.
  EXPECT_EQ(json::Value::integer_from_text("9223372036854775808").as_int64(), std::nullopt);
  for (const char* bad : {"", "-", "01", "-01", "+1", "1.0", "1e3", " 1", "0x10"}) {
    EXPECT_THROW(json::Value::integer_from_text(bad), std::invalid_argument) << bad;
  }
}

TEST(JsonValue, CopiesAndMovesEveryKind) {
  // Text of 14 bytes or fewer is stored inside the value, longer text apart.
  json::Value original = json::parse(
      R"({"short": "fourteen bytes", "long": "fifteen bytes!!", "n": 12345678901234567890,)"
      R"( "d": 2.5, "list": [null, true, "x", {"deep": [[]]}]})");
  json::Value copy = original;
  EXPECT_EQ(copy, original);
  json::Value moved = std::move(copy);
  EXPECT_EQ(moved, original);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move)
  // The edit lands four levels down, so the next check fails if the copy shared any of that path
  // with the original.
  moved.as_object().find("list")->as_array()[3].as_object().set("deep", json::Value("changed"));
  EXPECT_NE(moved, original);
  // Assigning a value its own descendant.
  moved = moved.as_object().find("list")->as_array()[3];
  // The source lay inside the tree being replaced, so its content has to be secured before the old
  // tree is released.
  EXPECT_EQ(moved, json::parse(R"({"deep": "changed"})"));
  EXPECT_EQ(original.as_object().find("short")->as_string(), "fourteen bytes");
  EXPECT_EQ(original.as_object().find("long")->as_string(), "fifteen bytes!!");
}

// A read document keeps its parts in an arena owned by its root. Parts moved
// or copied out must outlive the document, and whatever a change brings into
// it must be freed with it (the sanitizer builds check the memory).
TEST(JsonValue, PartsOfAReadDocumentLiveOnWithoutIt) {
  // Forty bytes is past the 14 that fit inside a value, so this text needs storage apart.
  const std::string long_text(40, 'x');
  const std::string document = R"({"list": [[1, "a"], ")" + long_text + R"(", 123456789012345678901234567890123],)"
                               R"( "object": {")" + long_text + R"(": {"k": [true]}}, "last": []})";
  // Writing and parsing again gives an expected value with a document of its own, independent of
  // the one taken apart below.
  json::Value expected_list = json::parse(json::write(json::parse(document).as_object().find("list")->as_array()[0]));
  {
    // Declared outside the inner block so that they are still alive when root is destroyed.
    json::Value part;
    json::Array elements;
    json::Object object;
    json::Value text;
    std::string name;
    {
      json::Value root = json::parse(document);
      json::Array& list = root.as_object().find("list")->as_array();
      part = std::move(list[0]);
      text = std::move(list[1]);
      // The first two elements have already been moved out, so the array taken here still has
      // three slots, with null in the first.
      elements = std::move(root.as_object().find("list")->as_array());
      object = std::move(root.as_object().find("object")->as_object());
      name = std::string(object.begin()->first);
    }
    EXPECT_EQ(part, expected_list);
    EXPECT_EQ(text, json::Value(long_text));
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_TRUE(elements[0].is_null());
    EXPECT_EQ(elements[2].integer_text(), "123456789012345678901234567890123");
    EXPECT_EQ(name, long_text);
    EXPECT_EQ(json::write(json::Value(object)), R"({")" + long_text + R"(": {"k": [true]}})");
  }
  {
    // Changes that bring parts of their own into the document, or move its
    // parts about inside it.
    json::Value root = json::parse(document);
    json::Array& list = root.as_object().find("list")->as_array();
    list[0].as_array().push_back(json::Value(long_text + "y"));
    // The argument refers to an element of the array being grown, so it must survive any
    // reallocation. The array becomes 1, "a", the long text with y, "a".
    list[0].as_array().push_back(list[0].as_array()[1]);
    // After the swap the long text is at index 0 and the grown array at index 1, as the checks
    // below expect.
    std::swap(list[0], list[1]);
    list[2] = json::parse(document);   // a whole document inside another
    list[2].as_object().find("last")->as_array().push_back(json::Value(long_text));
    EXPECT_EQ(list[1], json::parse(R"([1, "a", ")" + long_text + R"(y", "a"])"));
    EXPECT_EQ(list[0], json::Value(long_text));
    EXPECT_EQ(json::write(*list[2].as_object().find("last")), "[\"" + long_text + "\"]");
    root.as_object().set("new " + long_text, json::Value(json::Array{json::Value(long_text)}));
    root.as_object().find("object")->as_object().set("k2", json::parse("[" + std::string(3000, '[') + std::string(3000, ']') + "]"));
    // The new key makes a fourth member beside list, object and last; k2 went into the nested
    // object.
    EXPECT_EQ(root.as_object().size(), 4u);
    json::Value copy = root;
    EXPECT_EQ(copy, root);
  }
  // A deep document dropped whole, and after a part was taken from deep in it.
  const std::string deep = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  json::Value whole = json::parse(deep);
  json::Value inner;
  {
    json::Value root = json::parse(deep);
    json::Value* v = &root;
    for (int i = 0; i < 100; ++i) v = &v->as_array()[0];
    // Leaves a null 100 levels down in root, which is then destroyed around it while inner keeps
    // the rest.
    inner = std::move(*v);
  }
  // Each level taken off removes one bracket at either end, so 100 levels shorten the text by 200.
  EXPECT_EQ(json::write(inner), deep.substr(100, deep.size() - 200));
}

TEST(JsonObject, SetKeepsThePlaceOfAnExistingMember) {
  json::Object o;
  o.set("a", json::Value(1));
  o.set("b", json::Value(2));
  // Setting a again replaces its value where it stands, so the size stays 2 and a remains first,
  // ahead of b.
  o.set("a", json::Value(3));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.members()[0].first, "a");
  EXPECT_EQ(*o.find("a"), json::Value(3));
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_TRUE(o.contains("b"));
}

}  // namespace
