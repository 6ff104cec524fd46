#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "json/reader.h"
#include "json/value.h"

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
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.in).is_empty(), c.empty) << c.in;
}

TEST(JsonValue, ComparesExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::Value(nan), json::Value(nan));
  EXPECT_NE(json::Value(0.0), json::Value(-0.0));
  EXPECT_EQ(json::parse("0"), json::parse("-0"));
  EXPECT_NE(json::parse("1"), json::parse("1.0"));
  EXPECT_NE(json::parse(R"({"a":1,"b":2})"), json::parse(R"({"b":2,"a":1})"));
  EXPECT_NE(json::parse("[[1,[2]]]"), json::parse("[[1,[3]]]"));
  EXPECT_EQ(json::parse("[[1,[2]]]"), json::parse(" [ [1, [2] ] ] "));
}

TEST(JsonValue, IntegersKeepTheirText) {
  EXPECT_EQ(json::Value(-42).integer_text(), "-42");
  EXPECT_EQ(json::Value(std::int64_t{-9223372036854775807 - 1}).integer_text(), "-9223372036854775808");
  EXPECT_EQ(json::Value::integer_from_text("-0").as_int64(), 0);
  EXPECT_EQ(json::Value::integer_from_text("9223372036854775807").as_int64(), 9223372036854775807);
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
  moved.as_object().find("list")->as_array()[3].as_object().set("deep", json::Value("changed"));
  EXPECT_NE(moved, original);
  // Assigning a value its own descendant.
  moved = moved.as_object().find("list")->as_array()[3];
  EXPECT_EQ(moved, json::parse(R"({"deep": "changed"})"));
  EXPECT_EQ(original.as_object().find("short")->as_string(), "fourteen bytes");
  EXPECT_EQ(original.as_object().find("long")->as_string(), "fifteen bytes!!");
}

TEST(JsonObject, SetKeepsThePlaceOfAnExistingMember) {
  json::Object o;
  o.set("a", json::Value(1));
  o.set("b", json::Value(2));
  o.set("a", json::Value(3));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.members()[0].first, "a");
  EXPECT_EQ(*o.find("a"), json::Value(3));
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_TRUE(o.contains("b"));
}

}  // namespace
