// The JSON escape of one UTF-16 unit: a backslash, "u" and four lowercase
// hex digits. Header-only so the writers' inner loops can inline it.
#pragma once

#include <cstdint>
#include <cstring>

namespace text {

namespace detail {

// Each byte's two lowercase hex digits.
struct HexPairs {
  char pair[256][2];
  constexpr HexPairs() : pair() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      pair[i][0] = kHex[i >> 4];
      pair[i][1] = kHex[i & 0xF];
    }
  }
};
inline constexpr HexPairs kHexPairs;

}  // namespace detail

// Writes the six bytes of the escape of unit (below 0x10000) at b.
inline void write_u_escape(char* b, std::uint32_t unit) noexcept {
  b[0] = '\\';
  b[1] = 'u';
  std::memcpy(b + 2, detail::kHexPairs.pair[(unit >> 8) & 0xFF], 2);
  std::memcpy(b + 4, detail::kHexPairs.pair[unit & 0xFF], 2);
}

}  // namespace text
