/*
 * Fixes the exact results of the text helpers for trimming, search terms, percent-encoding, HTML
 * escaping and slicing. Inputs are mostly written as raw UTF-8 bytes, among them lone surrogates
 * such as ED A0 80, which strict UTF-8 forbids. Trimming and slicing carry these through
 * unchanged, while percent-encoding refuses them.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/text.h"

namespace {

// The separators 1C to 1F and U+0085 count as white space too. trim_end leaves the start alone, so
// its expected text still has the leading characters.
TEST(Trim, UsesTheFullWhiteSpaceSet) {
  struct Case {
    std::string in, both, end;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"\x1c\x1d\x1e\x1fkey\xc2\x85", "key", "\x1c\x1d\x1e\x1fkey"},
      {"\xc2\xa0 key\xe3\x80\x80", "key", "\xc2\xa0 key"},
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a a b \xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "a b",
       "\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a a b"},
      // Zero-width space and the byte-order mark are not white space.
      {"\xe2\x80\x8bkey\xef\xbb\xbf", "\xe2\x80\x8bkey\xef\xbb\xbf", "\xe2\x80\x8bkey\xef\xbb\xbf"},
      {" \xed\xa0\x80 ", "\xed\xa0\x80", " \xed\xa0\x80"},
      {"x\x01", "x\x01", "x\x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.both) << c.in;
    EXPECT_EQ(text::trim_end(c.in), c.end) << c.in;
  }
  EXPECT_FALSE(text::is_white_space(U'\u200b'));
  EXPECT_FALSE(text::is_white_space(U'\ufeff'));
  EXPECT_FALSE(text::is_white_space(U'\u180e'));
  EXPECT_TRUE(text::is_white_space(U'\u2007'));
}

// Removal has to come first: in " @ name" the sign shields a space, and trimming before removing
// it would leave " name".
TEST(CleanTerm, RemovesEveryAtSignThenTrims) {
  EXPECT_EQ(text::remove_at_signs("@a@b@"), "ab");
  EXPECT_EQ(text::clean_term(" @ elonmusk\xe3\x80\x80"), "elonmusk");
  EXPECT_EQ(text::clean_term("@@"), "");
}

// A slash passes through, so a whole path can be encoded in one go. The percent sign is encoded
// like other reserved characters, so encoding twice changes the text again: "%25" becomes "%2525".
TEST(PercentEncode, KeepsTheUnreservedSetAndSlash) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AZaz09_.-~/", "AZaz09_.-~/"},
      {"a b+c&d=e?f#g%h", "a%20b%2Bc%26d%3De%3Ff%23g%25h"},
      {"@:,;!*'()", "%40%3A%2C%3B%21%2A%27%28%29"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "%C3%A9%F0%9F%98%80"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::percent_encode(c.in), c.out) << c.in;
  EXPECT_THROW(text::percent_encode("a\xed\xa0\xbd"), text::EncodingError);
  EXPECT_THROW(text::percent_encode("\xed\xbf\xbf z"), text::EncodingError);
  EXPECT_TRUE(text::has_lone_surrogate("x\xed\xb0\x80"));
  // ED 9F BF is U+D7FF, the last code point before the surrogates, so the lead byte ED alone
  // doesn't decide.
  EXPECT_FALSE(text::has_lone_surrogate("\xed\x9f\xbf \xf0\x9f\x98\x80"));
}

// Existing entities aren't recognised: the ampersand of "&amp;" is escaped again. html_escape_to
// appends to its output and keeps what is already there.
TEST(HtmlEscape, ChangesOnlyTheFiveCharacters) {
  EXPECT_EQ(text::html_escape(R"(<a href="x">Tom & Jerry's</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;");
  EXPECT_EQ(text::html_escape("&amp; \xc3\xa9 / `="), "&amp;amp; \xc3\xa9 / `=");
  std::string out = "<";
  text::html_escape_to(">", out);
  EXPECT_EQ(out, "<&gt;");
  // Long text is scanned in blocks: a character at any place in or between
  // them, and two in a row, are found.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string plain(40, 'a');
    plain[at] = '<';
    if (at + 1 < plain.size()) plain[at + 1] = '\'';
    // For at = 0 this is "&lt;&#x27;" and 38 a's. At 39 there is no room for the apostrophe, and
    // the condition also keeps 38 - at from wrapping around.
    std::string expected = std::string(at, 'a') + "&lt;" + (at + 1 < 40 ? "&#x27;" + std::string(38 - at, 'a') : "");
    EXPECT_EQ(text::html_escape(plain), expected) << at;
  }
}

// The range includes begin but not end, so 1 to 3 gives two characters of six bytes in total. An
// end past the text is cut to its length, and a begin at or after the end gives an empty string. A
// lone surrogate counts as one.
TEST(SliceCodePoints, CountsCodePointsNotBytesOrUtf16Units) {
  const std::string s = "a\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80z";  // a é 😀 lone-surrogate z
  struct Case {
    std::size_t begin, end;
    std::string out;
  } cases[] = {
      {0, 1, "a"},
      {1, 3, "\xc3\xa9\xf0\x9f\x98\x80"},
      {2, 3, "\xf0\x9f\x98\x80"},
      {3, 4, "\xed\xa0\x80"},
      {0, 100, s},
      {4, 100, "z"},
      {5, 9, ""},
      {3, 2, ""},
      {2, 2, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::slice_code_points(s, c.begin, c.end), c.out) << c.begin << ".." << c.end;
}

}  // namespace
