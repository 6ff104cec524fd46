#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00012345678901234567, "0.00012345678901234567"},
      {9.999999999999999e-05, "9.999999999999999e-05"},
      {-1.5e-7, "-1.5e-07"},
      {9007199254740992.0, "9007199254740992.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0x1p70, "1.1805916207174113e+21"},
      {1e23, "1e+23"},
      {0x3p-1022, "6.675221575521604e-308"},
      {0x7p-1074, "3.5e-323"},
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

// The layout rules applied to the standard library's shortest digits,
// written for clarity rather than speed.
std::string reference_double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  std::string s(buf, std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr);
  std::string sign = d < 0 ? "-" : "";
  std::size_t e = s.find('e');
  int exponent = std::stoi(s.substr(e + 1));
  if (exponent < -4 || exponent >= 16) return sign + s;
  std::string digits = s.substr(0, 1) + (e > 1 ? s.substr(2, e - 2) : "");
  if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

TEST(JsonWriter, DoublesAgreeWithTheStandardShortestDigits) {
  std::mt19937_64 random(20261216);
  std::vector<double> doubles;
  // Any bit pattern: every exponent, mostly 17-digit values.
  for (int i = 0; i < 200000; ++i) doubles.push_back(std::bit_cast<double>(random()));
  // Every binary exponent with the significands at its edges.
  for (std::uint64_t exponent = 0; exponent < 2048; ++exponent) {
    for (std::uint64_t fraction : {0ull, 1ull, 2ull, 3ull, 1ull << 51, (1ull << 52) - 2, (1ull << 52) - 1}) {
      doubles.push_back(std::bit_cast<double>(exponent << 52 | fraction));
    }
  }
  // Short decimals, as real documents hold them: the shorter candidates win.
  for (int i = 0; i < 100000; ++i) {
    std::string text = std::to_string(random() % 100000000000000000ull >> (random() % 57)) + "e" +
                       std::to_string(static_cast<int>(random() % 660) - 330);
    doubles.push_back(std::strtod(text.c_str(), nullptr));
  }
  int failures = 0;
  for (double d : doubles) {
    for (double signed_d : {d, -d}) {
      std::string out;
      json::write_double_to(signed_d, out);
      std::string expected = reference_double_text(signed_d);
      if (out != expected && ++failures <= 10) ADD_FAILURE() << out << " != " << expected;
    }
  }
  EXPECT_EQ(failures, 0);

  // Runs of doubles in an array are written two at a time.
  json::Array run;
  std::string expected = "[";
  for (double d : {1.5, -0.0, 0.1, std::nan(""), 1e300, 7.0, -2.5e-8, 0.0, 5e-324, 12.0, -0.25}) {
    for (std::size_t i = 0; i < 40; ++i) {
      double value = i % 3 == 0 ? d : std::bit_cast<double>(random());
      if (!run.empty()) expected += ", ";
      json::write_double_to(value, expected);
      run.emplace_back(value);
    }
  }
  EXPECT_EQ(json::write(json::Value(run)), expected + "]");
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
    EXPECT_EQ(json::write(json::Value(json::Array{json::Value(c.in)})), "[" + c.out + "]");
  }
}

// A lone string is appended in place, a string inside a container goes
// through the writer's own buffer; escapes are written in bounded pieces
// either way. Both must give the same bytes, wherever a piece ends.
TEST(JsonWriter, WritesStringsAlikeWhereverEscapesFall) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  std::string kana_run;
  for (int i = 0; i < 200; ++i) kana_run += "\xe3\x81\x82";
  const std::string cases[] = {
      controls + "\x7f\"\\",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xe0\xa0\x80",
      "\xe0\x80\x80|\x80|\xc0\xaf|\xf8|\xf4\x90\x80\x80|\xe3\x81",   // not WTF-8
      kana_run,
      kana_run + "x\n" + kana_run + "\xf0\x9f\x98\x80" + std::string(100, '\n'),
      kana_run.substr(0, 21) + "\xed\xa0\x80" + kana_run.substr(0, 21) + "\xe0\xa0\x80" + kana_run.substr(0, 21) +
          "\xe0\x80\x80" + kana_run.substr(0, 21) + "\xe3\x81" + kana_run.substr(0, 21),
  };
  for (const std::string& c : cases) {
    std::string alone = "[";
    json::write_string_to(c, alone);
    EXPECT_EQ(json::write(json::Value(json::Array{json::Value(c)})), alone + "]") << c.substr(0, 20);
  }
}

// Every character of three bytes, in long runs and after a prefix that
// moves them against the writer's blocks, against escapes made one by one.
TEST(JsonWriter, EscapesEveryThreeByteCharacter) {
  std::string run, expected;
  for (std::uint32_t cp = 0x800; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    run += static_cast<char>(0xE0 | (cp >> 12));
    run += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    run += static_cast<char>(0x80 | (cp & 0x3F));
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
    expected += escape;
  }
  for (std::string prefix : {"", "x", "\xC3\xA9", "xy\n"}) {
    std::string out;
    json::write_string_to(prefix + run, out);
    std::string want;
    json::write_string_to(prefix, want);
    want.insert(want.size() - 1, expected);
    EXPECT_EQ(out, want) << "after " << prefix.size() << " bytes";
  }
}

// HTML-escaped content: the five characters as entities, wherever they fall
// in the writer's blocks, and everything else as in any string.
TEST(JsonWriter, WritesHtmlEscapedContent) {
  auto html = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
      }
    }
    return out;
  };
  std::string kana;
  for (int i = 0; i < 20; ++i) kana += "\xe3\x81\x82";
  for (std::size_t pad = 0; pad < 20; ++pad) {
    const std::string s = std::string(pad, 'x') + "<a href=\"x\">Tom & Jerry's</a>\n\\" + kana + "&" + kana + "'";
    std::string got = "[";
    json::write_html_string_content_to(s, got);
    std::string want = "[";
    json::write_string_content_to(html(s), want);
    EXPECT_EQ(got, want) << pad;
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

TEST(JsonWriter, BytesThatAreNotWtf8NeedMoreRoomThanMeasured) {
  // Room is measured at three bytes for each byte from 0x80 up; a byte that
  // is not WTF-8 takes six.
  std::string bytes(1000, '\xFF');
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\\ufffd";
  std::string out = "[";
  json::write_to(json::Value(json::Array{json::Value(bytes), json::Value(bytes)}), out);
  EXPECT_EQ(out, "[[\"" + expected + "\", \"" + expected + "\"]");
}

}  // namespace
