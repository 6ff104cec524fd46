#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

TEST(JsonWriter, WritesDoublesInShortestDigitsAndFixedFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0, "100.0"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {-1e-100, "-1e-100"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_double_to(c.in, out);
    EXPECT_EQ(out, c.out);
    if (std::isfinite(c.in)) {
      EXPECT_EQ(json::parse(out), json::Value(c.in)) << out;
    }
  }
}

TEST(JsonWriter, EscapesStringsAsPureAscii) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain / text", R"("plain / text")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xC2\x80\xC3\xA9\xE2\x80\x8B\xEF\xBB\xBF", R"("\u0080\u00e9\u200b\ufeff")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
      {"\xED\xA0\xBD!", R"("\ud83d!")"},
      {"\xED\xBF\xBF", R"("\udfff")"},
      // Bytes that are not WTF-8 can only come from a value built by hand.
      {"a\xFF" "b\xC3", R"("a\ufffdb\ufffd")"},
      {"\xE0\xA0\x80\xE0\x9F\xBF", R"("\u0800\ufffd\ufffd\ufffd")"},   // the lowest, then overlong
      {"\xE2\x82\xAC\xE2\x82", R"("\u20ac\ufffd\ufffd")"},            // cut short at the end
      {"\xE2\x82" "a\xE2\xC2\xA9", R"("\ufffd\ufffda\ufffd\u00a9")"},
      {std::string(40, 'x') + "\"" + std::string(17, 'y'), "\"" + std::string(40, 'x') + "\\\"" + std::string(17, 'y') + "\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_string_to(c.in, out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, WritesStructuresWithFixedSeparators) {
  json::Object o;
  o.append("b", json::Value(json::Array{json::Value(1), json::Value(), json::Value(true), json::Value(false)}));
  o.append("a", json::Value::integer_from_text("-123456789012345678901234567890"));
  o.append("e\xCC\x81", json::Value(json::Object()));
  o.append("", json::Value(json::Array()));
  EXPECT_EQ(json::write(json::Value(o)),
            R"({"b": [1, null, true, false], "a": -123456789012345678901234567890, "e\u0301": {}, "": []})");
  std::string buffer = "x";
  json::write_to(json::Value("y"), buffer);
  EXPECT_EQ(buffer, "x\"y\"");
}

}  // namespace
