#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/bridge_script.h"

namespace {

using platform::piece_end;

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

}  // namespace
