/*
 * Trims, cleans, escapes and slices byte strings that hold WTF-8, keeping no state between calls.
 * Trimming and slicing walk by code point through decode, which advances at least one byte even on
 * malformed input, so their loops end. Escaping, "@" removal and the surrogate test work on single
 * bytes instead, which is sound because the bytes they look for never occur as continuation bytes.
 */
#include "text/text.h"

#include <cstdint>

#include "text/wtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {
namespace {

// Decodes the WTF-8 sequence at s[i]. A byte that does not begin a valid
// sequence counts as one code point of its own (U+FFFD), so that every
// string can be walked.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  auto c = static_cast<unsigned char>(s[i]);
  // ASCII must be handled here: decode_wtf8 expects a lead byte of 0x80 or more and returns 0 for
  // anything lower, which would turn "a" into U+FFFD.
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::uint32_t v = 0;
  std::size_t n = decode_wtf8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, v);
  if (n == 0) {
    cp = 0xFFFD;
    return 1;
  }
  cp = v;
  return n;
}

// [begin, end) of s without the white space at its ends; trim_start false
// keeps the start.
std::string_view trimmed(std::string_view s, bool trim_start) noexcept {
  std::size_t i = 0;
  // With trim_start, first and last begin at the end of s, so a string of nothing but white space
  // yields an empty view. Otherwise both begin at 0.
  std::size_t first = trim_start ? s.size() : 0;
  std::size_t last = first;
  bool seen = !trim_start;
  while (i < s.size()) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (!is_white_space(cp)) {
      if (!seen) {
        first = i;
        seen = true;
      }
      // Moves past each code point that isn't white space, so inner blanks stay: for "  a b ",
      // first is 2 and last ends at 5, giving "a b".
      last = i + n;
    }
    i += n;
  }
  if (last < first) last = first;
  return s.substr(first, last - first);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trim(std::string_view s) { return std::string(trimmed(s, true)); }

std::string trim_end(std::string_view s) { return std::string(trimmed(s, false)); }

std::string remove_at_signs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '@') out += c;
  }
  return out;
}

// The order matters: "@ bob" first becomes " bob", then "bob". Trimming first would leave the
// blank behind the "@".
std::string clean_term(std::string_view term) { return trim(remove_at_signs(term)); }

bool has_lone_surrogate(std::string_view s) noexcept {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // 0xED followed by 0xA0..0xBF is the three-byte form of U+D800..U+DFFF; 0xED with a lower
    // second byte is an ordinary character, up to U+D7FF.
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(s[i + 1]) <= 0xBF) {
      return true;
    }
  }
  return false;
}

std::string percent_encode(std::string_view s) {
  if (has_lone_surrogate(s)) throw EncodingError("text holding a lone surrogate can't be percent-encoded");
  std::string out;
  // Three output bytes per input byte is the worst case, so the appends never reallocate.
  out.reserve(s.size() * 3);
  for (char ch : s) {
    // Unsigned, so that c >> 4 stays within 0..15 for bytes from 0x80 up: 0xC3 gives "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

namespace {

// The first position from i on that may need escaping in HTML: every byte
// it steps over surely does not.
std::size_t skip_html_plain(std::string_view s, std::size_t i) noexcept {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i quot = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  // Needs i <= s.size(), or the subtraction wraps. A tail shorter than 16 bytes is left for the
  // caller to check byte by byte.
  while (s.size() - i >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)), _mm_cmpeq_epi8(v, apos)));
    int mask = _mm_movemask_epi8(special);
    // Bit k of mask stands for byte k of the block, so the lowest set bit is the nearest special
    // character. The zero test comes first because __builtin_ctz(0) is undefined.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#else
  static_cast<void>(s);
#endif
  return i;
}

}  // namespace

// Appends to out without clearing it. s must not view out's own storage, which may move as it
// grows.
void html_escape_to(std::string_view s, std::string& out) {
  // Start of the bytes not yet copied; plain stretches are appended whole when an escape or the
  // end is reached.
  std::size_t run = 0;
  for (std::size_t i = skip_html_plain(s, 0); i < s.size(); ++i) {
    const char* repl;
    switch (s[i]) {
      case '&':
        repl = "&amp;";
        break;
      case '<':
        repl = "&lt;";
        break;
      case '>':
        repl = "&gt;";
        break;
      case '"':
        repl = "&quot;";
        break;
      case '\'':
        repl = "&#x27;";
        break;
      default:
        continue;
    }
    out.append(s.data() + run, i - run);
    out += repl;
    run = i + 1;
    // The minus one offsets the loop's ++i. In "a<b", run becomes 2 and i goes to 1, then back to
    // 2; run is at least 1 here, so nothing wraps.
    i = skip_html_plain(s, run) - 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  html_escape_to(s, out);
  return out;
}

std::string slice_code_points(std::string_view s, std::size_t begin, std::size_t end) {
  // Offsets default to the end of s, which clamps an end past the last code point and makes a
  // begin past it give an empty result.
  std::size_t i = 0, index = 0, from = s.size(), to = s.size();
  while (i < s.size()) {
    if (index == begin) from = i;
    if (index == end) {
      to = i;
      break;
    }
    char32_t cp;
    i += decode(s, i, cp);
    ++index;
  }
  // Tested before substr, since to - from would wrap if from were larger. For "aéb" with [1, 2),
  // from is 1 and to is 3, the two bytes of "é".
  if (begin >= end || from >= to) return std::string();
  return std::string(s.substr(from, to - from));
}

}  // namespace text
