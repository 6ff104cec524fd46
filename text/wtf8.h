// Decoding of WTF-8: UTF-8 in which a lone surrogate (U+D800..U+DFFF) may
// stand as its own three-byte form. Header-only so the JSON writer's inner
// loop can inline it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text {

// Decodes the multi-byte sequence at p (p[0] >= 0x80, left >= 1 bytes
// readable). Returns its length and sets cp, or returns 0 when the bytes do
// not begin a well-formed sequence (cp is then unspecified).
[[gnu::always_inline]] inline std::size_t decode_wtf8(const unsigned char* p, std::size_t left,
                                                      std::uint32_t& cp) noexcept {
  unsigned char c = p[0];
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return n;
}

}  // namespace text
