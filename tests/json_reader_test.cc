/*
 * Checks json::parse from three sides: which documents it accepts, where and why it refuses the
 * others, and which values it yields. Hand-written tables cover the edges, generated numbers are
 * compared with strtod, and the conformance suite and larger real documents are read from the test
 * data directory. Many tests also pass the parsed value through json::write and parse the text
 * again, so a fault in the writer or in the equality of values can fail them too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <vector>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

// A file that can't be opened gives an empty string and no error, so callers have to notice that
// themselves. Binary mode keeps the bytes as they are, which matters for the suite's invalid UTF-8
// and UTF-16 files.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kTestData = QUORVEL_TESTDATA_DIR;

// Only ParseError counts as a refusal; another exception leaves the function and fails the test.
// The written text is parsed inside the same try, so if the reader refused what the writer made,
// the document would be reported as refused.
bool accepted(const std::string& bytes) {
  try {
    json::Value v = json::parse(bytes);
    // Whatever is accepted survives a round trip through ASCII JSON text.
    std::string text = json::write(v);
    // Bytes of 0x80 and above fail here whether char is signed (they are negative) or unsigned
    // (they exceed 0x7E). Line breaks fail as well.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << text;
    // The suite's NaN document comes through here too, so this needs a value holding NaN to equal
    // another one.
    EXPECT_EQ(json::parse(text), v) << text;
    return true;
  } catch (const json::ParseError&) {
    return false;
  }
}

TEST(JsonReader, DecidesTheConformanceSuite) {
  // The bare words are numbers here.
  const std::set<std::string> refused_elsewhere_accepted_here = {
      "n_number_NaN.json", "n_number_infinity.json", "n_number_minus_infinity.json"};
  // Implementation-defined cases that these rules refuse: byte-order marks,
  // UTF-16 and bytes that are not valid UTF-8. Every other i_ case is read
  // (huge exponents as infinity or zero, long integers exactly, unpaired
  // surrogate escapes as code points).
  const std::set<std::string> implementation_defined_refused = {
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_invalid_utf-8.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json",
      "i_string_truncated-utf-8.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "i_structure_UTF-8_BOM_empty_object.json",
  };
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kTestData / "JSONTestSuite/test_parsing")) {
    std::string name = entry.path().filename().string();
    std::string bytes = read_file(entry.path());
    bool expected;
    // The suite puts the verdict in the first letter of the name: y must be accepted, n must be
    // refused, and i is left to the implementation.
    switch (name[0]) {
      case 'y':
        expected = true;
        break;
      case 'n':
        expected = refused_elsewhere_accepted_here.count(name) > 0;
        break;
      default:
        expected = implementation_defined_refused.count(name) == 0;
    }
    EXPECT_EQ(accepted(bytes), expected) << name;
    ++files;
  }
  // Keeps the test from passing on an empty or incomplete folder, where the loop would check
  // little or nothing.
  EXPECT_GT(files, 300);
}

// Offsets count bytes from 0. In "[1,]" the error is at 3, the bracket found where a value should
// be. A bad escape is placed at its backslash and bad UTF-8 at the first byte of its sequence,
// while input that stops short is placed at its end. "01" is refused at 1 because the number ends
// after the leading zero. The UTF-8 form of a surrogate (ED A0 80) is refused in raw text,
// although an escape may produce one.
TEST(JsonReader, RefusalsNamePositionAndReason) {
  struct Case {
    std::string in;
    std::size_t offset;
    std::string reason;
  } cases[] = {
      {"", 0, "empty document"},
      {"  ", 2, "empty document"},
      {"[", 1, "unexpected end"},
      {"\xEF\xBB\xBF{}", 0, "byte-order mark"},
      {"[1,]", 3, "value was expected"},
      {"[1 2]", 3, "expected ',' or ']'"},
      {"{\"a\" 1}", 5, "expected ':'"},
      {"{\"a\":1,}", 7, "member name"},
      {"[\"a\x01\"]", 3, "control character"},
      {"[\"a\xC0\xAF\"]", 3, "invalid UTF-8"},
      {"[\"\xED\xA0\x80\"]", 2, "invalid UTF-8"},
      {"[\"\xF4\x90\x80\x80\"]", 2, "invalid UTF-8"},
      {"[\"\xE2\x82", 2, "invalid UTF-8"},
      {"[\"abc", 5, "unterminated string"},
      {"[\"\\u12\"]", 2, "\\u escape"},
      {"[\"\\x\"]", 2, "invalid escape"},
      {"01", 1, "after the document"},
      {"-", 1, "digit"},
      {"1.", 2, "digit"},
      {"1e+", 3, "digit"},
      {"nul", 0, "invalid literal"},
      {"-Inf", 1, "invalid literal"},
      {"\f1", 0, "value was expected"},
      {"1\xC2\xA0", 1, "after the document"},
      {"[1]]", 3, "after the document"},
  };
  for (const auto& c : cases) {
    try {
      json::parse(c.in);
      ADD_FAILURE() << "accepted: " << c.in;
    } catch (const json::ParseError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.in << ": " << e.what();
      // The table holds only a piece of each reason, so the wording around it may change.
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.in << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), e.reason() + " at byte " + std::to_string(e.offset()));
    }
  }
}

TEST(JsonReader, KeepsIntegersExactlyUpTo4300Digits) {
  // The sign isn't counted: this text has 4301 characters but 4300 digits, and is still read.
  std::string longest = "-" + std::string(4300, '7');
  EXPECT_EQ(json::parse(longest).integer_text(), longest);
  EXPECT_THROW(json::parse(std::string(4301, '7')), json::ParseError);
  // An integer zero loses its sign, unlike the double -0.0.
  EXPECT_EQ(json::parse("-0").integer_text(), "0");
  EXPECT_EQ(json::parse(" 505874924095815681 ").as_int64(), 505874924095815681);
  // This is 2 to the 64th power: the document is read, but as_int64 gives no value where the
  // integer doesn't fit.
  EXPECT_EQ(json::parse("18446744073709551616").as_int64(), std::nullopt);
}

TEST(JsonReader, ReadsDoublesCorrectlyRounded) {
  struct Case {
    const char* in;
    double out;
  } cases[] = {
      {"0.1", 0.1},
      {"-0.0", -0.0},
      {"1E2", 100.0},
      {"5e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0},
      {"2.2250738585072011e-308", 2.225073858507201e-308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"1.7976931348623159e308", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"-123.456e-789", -0.0},
      {"0e999999999999999999999", 0.0},
      {"0.4e00669999999999999999999999999999999999999", std::numeric_limits<double>::infinity()},
      {"Infinity", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      // Ties and the edges of the digit and exponent counts read in one pass.
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740995.0", 9007199254740996.0},
      {"0.1234567890123456789", 0.1234567890123456789},
      {"1.234567890123456789", 1.234567890123456789},
      {"12345678.90123456789e-3", 12345.67890123456789},
      {"12345678901234567890.5", 12345678901234567890.5},
      {"-65.613616999999977", -65.613616999999977},
      {"1.5e0300", 1.5e300},
      {"1.5e00300", 1.5e300},
      {"1e+0", 1.0},
  };
  for (const auto& c : cases) {
    json::Value v = json::parse(c.in);
    // A point, an exponent or a bare word makes a number a double even if its value is whole, as
    // in 1E2.
    ASSERT_TRUE(v.is_double()) << c.in;
    EXPECT_EQ(v, json::Value(c.out)) << c.in << " read as " << v.as_double();
    // Inside a longer document, where the number is not near the end.
    json::Value list = json::parse("[" + std::string(c.in) + ", " + std::string(60, '7') + "]");
    EXPECT_EQ(list.as_array()[0], json::Value(c.out)) << c.in;
  }
  EXPECT_TRUE(std::isnan(json::parse("NaN").as_double()));
}

// Decimal text of every shape against the C library's correctly rounded
// strtod: short and long mantissas, every exponent, and text that falls
// within a hair of halfway between two doubles.
TEST(JsonReader, DoublesAgreeWithCorrectRounding) {
  // The seed is fixed, so a text that fails comes up again on the next run.
  std::mt19937_64 random(20261217);
  std::vector<std::string> texts;
  for (int i = 0; i < 50000; ++i) {
    // The leading number is 1 to 10, so the first digit is never zero and the text can't break
    // JSON's rule against leading zeros.
    std::string digits = std::to_string(random() % 10 + 1) + std::to_string(random());
    // Keeps 1 to 20 digits. The bound is never above the current size, so resize only cuts and
    // never pads with null characters.
    digits.resize(1 + random() % std::min<std::size_t>(digits.size(), 20));
    // The point may fall at either end, where a "0" fills the empty side as JSON requires: "123"
    // gives "0.123" for 0, "1.23" for 1 and "123.0" for 3.
    std::size_t point = random() % (digits.size() + 1);
    std::string text = (random() % 2 ? "-" : "") + (point == 0 ? "0" : digits.substr(0, point)) + "." +
                       (point == digits.size() ? "0" : digits.substr(point));
    // Three texts in four get an exponent from -350 to 349, which goes past the range of a double
    // at both ends.
    if (random() % 4 != 0) text += "e" + std::to_string(static_cast<int>(random() % 700) - 350);
    texts.push_back(text);
  }
  for (int i = 0; i < 20000; ++i) {
    // Halfway between a double and the next, written exactly by the C
    // library from the wider long double, then cut to 17 to 19 digits.
    double d = std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFFull);
    // An exponent field of zero is still possible; those zeros and subnormals are left out.
    if (!std::isnormal(d)) continue;
    long double half = (static_cast<long double>(d) + std::nextafter(d, 1e308L)) / 2;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*Le", static_cast<int>(16 + random() % 3), half);
    texts.push_back(buf);
  }
  // Each alone, at the end of its input, and all in one array, with text
  // after each.
  std::string all = "[";
  // The last text is recognised by its address, not its content, because equal texts may occur
  // earlier in the list.
  for (const std::string& text : texts) all += text + (&text == &texts.back() ? "]" : ",\n ");
  const json::Value list = json::parse(all);
  // Must stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(list.as_array().size(), texts.size());
  int failures = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    double expected = std::strtod(text.c_str(), nullptr);
    json::Value v = json::parse(text);
    // Each mismatch is counted but only the first ten are printed; the check after the loop
    // reports the total.
    if (!(v == json::Value(expected)) && ++failures <= 10) ADD_FAILURE() << text << " read as " << v.as_double();
    if (!(list.as_array()[i] == json::Value(expected)) && ++failures <= 10) {
      ADD_FAILURE() << text << " read in a list as " << list.as_array()[i].as_double();
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(JsonReader, ReadsEscapesAndKeepsUnpairedSurrogates) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xED\xA0\xBD"},
      {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},
      {R"("\ud83dx\ude00")", "\xED\xA0\xBDx\xED\xB8\x80"},
      {R"("\ud800\ud800\udc00")", "\xED\xA0\x80\xF0\x90\x80\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xF0\x9F\x98\x80 \xE2\x80\x8B\"", "\xF0\x9F\x98\x80 \xE2\x80\x8B"},
      {"\"" + std::string(100, 'x') + "\\n" + std::string(20, 'y') + "\"", std::string(100, 'x') + "\n" + std::string(20, 'y')},
  };
  // Starts filled and is reused for each case, so decode_string has to replace the old content,
  // not append to it.
  std::string decoded = "left over";
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse(c.in).as_string(), c.out) << c.in;
    // One literal on its own decodes the same way.
    EXPECT_TRUE(json::decode_string(c.in, decoded)) << c.in;
    EXPECT_EQ(decoded, c.out) << c.in;
  }
  // The input must be exactly one literal: even a space before or after it is refused. A refusal
  // here is a false result, not an exception as in parse.
  for (std::string_view bad : {R"()", R"(")", R"("a)", R"("a" )", R"( "a")", R"("a""b")", R"("\x")", R"("\u12")",
                               "\"a\nb\"", "\"\xC3\"", "abc"}) {
    EXPECT_FALSE(json::decode_string(bad, decoded)) << bad;
  }
}

// Strings are scanned in blocks: the end, an escape, a non-ASCII sequence or
// a control character may fall anywhere in a block or at its edge.
TEST(JsonReader, StringsEndWhereverTheyFallInABlock) {
  // The 40 paddings move the byte after the x's through 40 neighbouring offsets, so it meets each
  // position of a block of up to 32 bytes.
  for (std::size_t pad = 0; pad < 40; ++pad) {
    std::string x(pad, 'x');
    struct Case {
      std::string in, out;
    } cases[] = {
        {x, x},
        {x + R"(\")", x + "\""},
        {x + R"(\\)", x + "\\"},
        {x + "\xC3\xA9", x + "\xC3\xA9"},
        {"\xE3\x81\x82" + x + "\xEF\xBC\x81", "\xE3\x81\x82" + x + "\xEF\xBC\x81"},
    };
    for (const auto& c : cases) {
      // The second copy starts at a different offset from the first, and text follows both.
      json::Value v = json::parse("[\"" + c.in + "\", \"" + c.in + "\"]");
      ASSERT_EQ(v.as_array().size(), 2u) << c.in;
      EXPECT_EQ(v.as_array()[0].as_string(), c.out) << c.in;
      EXPECT_EQ(v.as_array()[1].as_string(), c.out) << c.in;
      // Here the input ends right at the closing quote, so the scan has no further bytes to read.
      EXPECT_EQ(json::parse("\"" + c.in + "\"").as_string(), c.out) << c.in;
    }
    // In turn: a control character, a two-byte sequence cut off by the quote, no closing quote,
    // and a backslash as the last byte.
    for (const std::string& bad : {"\"" + x + "\x01\" ", "\"" + x + "\xC3\" ", "\"" + x, "\"" + x + "\\"}) {
      EXPECT_THROW(json::parse(bad), json::ParseError) << bad;
    }
  }
}

TEST(JsonReader, RepeatedNameKeepsFirstPlaceAndLastValue) {
  std::string many = "{";
  // Names k0 to k39 in order, so that a name's number is also its place; k3 and k0 are then
  // repeated at the end.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  many += "\"k3\": \"last\", \"k0\": null}";
  for (const std::string& in : {std::string(R"({"a": 1, "b": 2, "a": 3, "c": 4, "a": {}})"), many}) {
    json::Value v = json::parse(in);
    const auto& members = v.as_object().members();
    std::set<std::string> names;
    // insert reports false for a name already in the set, so this fails if a repeated name was
    // kept as a second member.
    for (const auto& m : members) EXPECT_TRUE(names.insert(std::string(m.first)).second) << m.first;
    // Three members means the short input, whose first name is a; the long one starts with k0.
    EXPECT_EQ(members[0].first, members.size() == 3 ? "a" : "k0");
  }
  EXPECT_EQ(json::write(json::parse(R"({"a": 1, "b": 2, "a": 3, "c": 4, "a": {}})")), R"({"a": {}, "b": 2, "c": 4})");
  json::Value big = json::parse(many);
  EXPECT_EQ(big.as_object().size(), 40u);
  EXPECT_EQ(*big.as_object().find("k3"), json::Value("last"));
  EXPECT_TRUE(big.as_object().find("k0")->is_null());
  // k3 keeps its place at index 3 although its value came last.
  EXPECT_EQ(big.as_object().members()[3].first, "k3");
}

// nested(3) is [[[]]]: the innermost array is empty, so depth is exactly the number of arrays.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, DeepNestingIsReadOrRefusedWithoutCrashing) {
  // At the deepest level allowed, copying, comparing, writing and destroying the value must work
  // as well as reading it.
  json::Value v = json::parse(nested(json::kMaxDepth));
  json::Value copy = v;
  EXPECT_EQ(copy, v);
  EXPECT_EQ(json::write(copy), nested(json::kMaxDepth));
  std::string objects;
  for (int i = 0; i < 512; ++i) objects += "{\"a\":";
  objects += "1" + std::string(512, '}');
  EXPECT_NO_THROW(json::parse(objects));
  EXPECT_THROW(json::parse(nested(json::kMaxDepth + 1)), json::ParseError);
  try {
    json::parse(std::string(100000, '['));
    ADD_FAILURE();
  } catch (const json::ParseError& e) {
    // Offsets start at 0, so the bracket at kMaxDepth is the first one too many. The refusal has
    // to come there, not at the end of the input.
    EXPECT_EQ(e.offset(), json::kMaxDepth);
  }
}

TEST(JsonReader, RoundTripsRealDocuments) {
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
    std::string bytes = read_file(kTestData / name);
    // A missing file reads as empty; this names it before parse would throw.
    ASSERT_FALSE(bytes.empty()) << name;
    json::Value v = json::parse(bytes);
    std::string text = json::write(v);
    EXPECT_EQ(json::parse(text), v) << name;
    // The first writing may differ from the file, for instance in spacing, but writing what was
    // read back must change nothing more.
    EXPECT_EQ(json::write(json::parse(text)), text) << name;
  }
  json::Value twitter = json::parse(read_file(kTestData / "twitter.json"));
  const json::Value& status = twitter.as_object().find("statuses")->as_array()[0];
  // This odd number is above 2 to the 53rd power, so a double couldn't hold it; it has to match
  // the digits the document also gives as a string.
  EXPECT_EQ(status.as_object().find("id")->integer_text(), "505874924095815681");
  EXPECT_EQ(status.as_object().find("id_str")->as_string(), "505874924095815681");
}

}  // namespace
