// Internal to the json library: the grammar's pieces, shared by the reader
// that builds values (json/reader.h) and the check behind the lazy views
// (json/lazy.h), so that the two accept exactly the same documents. Each
// scanner reports a fault with its kind and position; the reader words it,
// the check only refuses.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::scan {

constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Past the white space at p.
[[gnu::always_inline]] inline const char* skip_ws(const char* p, const char* end) noexcept {
  if (p < end && static_cast<unsigned char>(*p) > ' ') return p;
  // The single blank after ':' or ',' in most indented documents.
  if (end - p >= 2 && *p == ' ' && static_cast<unsigned char>(p[1]) > ' ') return p + 1;
#if defined(__SSE2__)
  // Indented documents have long runs of blanks.
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && is_ws(*p)) ++p;
  return p;
}

inline bool starts_with(const char* p, const char* end, std::string_view word) noexcept {
  return static_cast<std::size_t>(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
}

// What is wrong where a scanner stopped.
enum class Fault : std::uint8_t {
  None,
  Unterminated,      // the input ends inside a string
  Control,           // a control character inside a string
  Utf8,              // a byte sequence that is not well-formed UTF-8
  Escape,            // a backslash followed by a letter that is no escape
  UEscape,           // \u not followed by four hex digits
  Digit,             // a number without a digit where one must be
  DigitAfterPoint,
  DigitInExponent,
};

// ---- UTF-8 ----

// One well-formed UTF-8 sequence starting with a non-ASCII byte at p;
// returns its length, 0 when invalid (overlong, surrogate, above U+10FFFF,
// truncated).
[[gnu::always_inline]] inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  unsigned char b0 = p[0];
  auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;
    if (b0 == 0xED && p[1] >= 0xA0) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// What a byte tells as the first of a multi-byte sequence: its length (0
// when it can't begin one) and the range its second byte must lie in, from
// low to low + span, which rules out overlong forms, surrogates and values
// above U+10FFFF.
struct LeadByte {
  unsigned char length = 0;
  unsigned char low = 0;
  unsigned char span = 0;
};
struct LeadTable {
  LeadByte lead[256];
  constexpr LeadTable() : lead() {
    for (int b = 0xC2; b <= 0xDF; ++b) lead[b] = {2, 0x80, 0x3F};
    for (int b = 0xE0; b <= 0xEF; ++b) lead[b] = {3, 0x80, 0x3F};
    lead[0xE0] = {3, 0xA0, 0x1F};
    lead[0xED] = {3, 0x80, 0x1F};
    for (int b = 0xF0; b <= 0xF4; ++b) lead[b] = {4, 0x80, 0x3F};
    lead[0xF0] = {4, 0x90, 0x2F};
    lead[0xF4] = {4, 0x80, 0x0F};
  }
};
inline constexpr LeadTable kLeadBytes;
// The top two bits of a sequence's third and fourth bytes, by its length,
// as they stand in bits 16..31 of the word built from its bytes.
inline constexpr std::uint32_t kTailMask[5] = {0, 0, 0, 0x00C00000u, 0xC0C00000u};
inline constexpr std::uint32_t kTailBits[5] = {0, 0, 0, 0x00800000u, 0x80800000u};

// True when the 16 bytes at p begin with five well-formed three-byte
// characters (most East Asian text is made of them). Leads 0xE0 and 0xED
// restrict the second byte further: blocks holding them are left to the
// byte-wise code.
inline bool five_three_byte_characters(const char* p) noexcept {
#if defined(__SSE2__)
  // Signed comparisons: continuation bytes 0x80..0xBF are -128..-65, three-
  // byte leads 0xE0..0xEF are -32..-17.
  constexpr int kLeads = 0x1249;          // bytes 0, 3, 6, 9, 12
  constexpr int kContinuations = 0x6DB6;  // the other bytes of the first 15
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), _mm_cmplt_epi8(v, _mm_set1_epi8(-16)));
  __m128i odd_lead = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))));
  int leads = _mm_movemask_epi8(_mm_andnot_si128(odd_lead, lead)) & 0x7FFF;
  int continuations = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))) & 0x7FFF;
  return leads == kLeads && continuations == kContinuations;
#else
  (void)p;
  return false;
#endif
}

// p is on a byte from 0x80 up: steps over the well-formed UTF-8 sequences
// that follow one another there. Returns where they end, or nullptr with
// *fault_at on the first byte of a sequence that is not well formed.
inline const char* skip_utf8_run(const char* p, const char* end, const char** fault_at) noexcept {
  do {
    // Text in other scripts comes in runs, mostly of three-byte characters.
    while (end - p >= 16 && (static_cast<unsigned char>(*p) & 0xF0) == 0xE0 && five_three_byte_characters(p)) p += 15;
    if (p >= end || static_cast<unsigned char>(*p) < 0x80) break;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    std::size_t n;
    if (end - p >= 4) {
      // One table look-up and two tests per character, whatever its length.
      const LeadByte lead = kLeadBytes.lead[u[0]];
      const std::uint32_t tail = static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
      n = lead.length;
      if (n == 0 || static_cast<unsigned char>(u[1] - lead.low) > lead.span || (tail & kTailMask[n]) != kTailBits[n]) n = 0;
    } else {
      n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end));
    }
    if (n == 0) {
      *fault_at = p;
      return nullptr;
    }
    p += static_cast<std::ptrdiff_t>(n);
  } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
  return p;
}

// True when bytes are well-formed UTF-8.
inline bool is_utf8(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const char* fault = nullptr;
    if ((p = skip_utf8_run(p, end, &fault)) == nullptr) return false;
  }
  return true;
}

// ---- Strings ----

inline int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (the caller checked they are in bounds), or -1.
inline int hex4(const char* p) noexcept {
  int a = hex_value(p[0]), b = hex_value(p[1]), c = hex_value(p[2]), d = hex_value(p[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// Appends the WTF-8 form of cp: a lone surrogate takes the three-byte form.
inline void append_code_point(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// Where a string ends.
struct StringEnd {
  const char* at;      // past the closing quote; on a fault, where it lies
  Fault fault;
  bool escaped;        // the string holds an escape
};

// The first byte at or after p that a string can't hold as it stands: a
// quote, a backslash, a control character or a byte from 0x80 up; end when
// there is none.
[[gnu::always_inline]] inline const char* skip_plain_string(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparison: bytes from 0x80 up count as below 0x20 too, so one
    // comparison finds both control characters and non-ASCII bytes.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Eight bytes at a time with no quote, backslash, control character or
  // byte from 0x80 up.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_byte = [](std::uint64_t w, unsigned char b) { return ((w ^ (kOnes * b)) - kOnes) & ~(w ^ (kOnes * b)) & kHighs; };
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (((w & kHighs) | has_byte(w, '"') | has_byte(w, '\\') | ((w - kOnes * 0x20) & ~w & kHighs)) != 0) break;
    p += 8;
  }
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// Scans the string whose content starts at p (after its opening quote):
// every character must be well-formed UTF-8 at or above U+0020, every
// escape one of \" \\ \/ \b \f \n \r \t \uXXXX.
inline StringEnd scan_string(const char* p, const char* end) noexcept {
  bool escaped = false;
  for (;;) {
    p = skip_plain_string(p, end);
    if (p >= end) return {p, Fault::Unterminated, escaped};
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return {p + 1, Fault::None, escaped};
    if (c < 0x20) return {p, Fault::Control, escaped};
    if (c == '\\') {
      escaped = true;
      if (end - p < 2) return {p, Fault::Unterminated, escaped};
      char e = p[1];
      if (e == 'u') {
        if (end - p < 6 || hex4(p + 2) < 0) return {p, Fault::UEscape, escaped};
        p += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p += 2;
      } else {
        return {p, Fault::Escape, escaped};
      }
      continue;
    }
    const char* fault = nullptr;
    if ((p = skip_utf8_run(p, end, &fault)) == nullptr) return {fault, Fault::Utf8, escaped};
  }
}

// Appends the content of a scanned string (between its quotes) with its
// escapes decoded. An escaped surrogate pair becomes one code point; an
// unpaired surrogate escape stays that code point.
inline void decode_escapes(std::string_view body, std::string& out) {
  const char* p = body.data();
  const char* end = p + body.size();
  while (p < end) {
    const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
    if (bs == nullptr) {
      out.append(p, end);
      return;
    }
    out.append(p, bs);
    char e = bs[1];
    p = bs + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto cp = static_cast<std::uint32_t>(hex4(p));
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          int low = hex4(p + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            p += 6;
          }
        }
        append_code_point(out, cp);
        break;
      }
      default: out += e; break;   // '"', '\\', '/'
    }
  }
}

// Past the closing quote of a string in text that has been scanned already;
// p is after the opening quote. Only quotes and backslashes matter here.
inline const char* skip_checked_string(const char* p, const char* end) noexcept {
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    p += 2;   // an escape: its second character can't end the string
  }
}

// ---- Numbers ----

// Where a number ends and what it is made of.
struct NumberEnd {
  const char* at;         // past the number; on a fault, where it lies
  Fault fault;
  const char* int_end;    // past the digits before any point
  const char* exponent;   // its "e" or "E", or nullptr
  bool integer;           // written without fraction and exponent
};

// Whether the eight bytes at p are all digits.
inline bool are_eight_digits(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // Each byte 0x30..0x39: its high half 3, and adding 6 leaves it 3.
  return (v & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u &&
         ((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) == 0x3030303030303030u;
}

// Scans a number at p ("-" or a digit): an optional minus, digits without
// a leading zero, then an optional fraction and exponent. The bare words
// are not numbers here.
inline NumberEnd scan_number(const char* p, const char* end) noexcept {
  NumberEnd n{p, Fault::None, nullptr, nullptr, true};
  if (*p == '-') ++p;
  if (p >= end || !is_digit(*p)) return {p, Fault::Digit, nullptr, nullptr, true};
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  n.int_end = p;
  if (p < end && *p == '.') {
    ++p;
    if (p >= end || !is_digit(*p)) return {p, Fault::DigitAfterPoint, nullptr, nullptr, false};
    // Fractions are often long: eight digits at a time.
    while (end - p >= 8 && are_eight_digits(p)) p += 8;
    while (p < end && is_digit(*p)) ++p;
    n.integer = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    n.exponent = p;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p >= end || !is_digit(*p)) return {p, Fault::DigitInExponent, nullptr, nullptr, false};
    while (p < end && is_digit(*p)) ++p;
    n.integer = false;
  }
  n.at = p;
  return n;
}

// 10^e as g * 2^(floor_log2_pow10(e) - 125) with 2^125 <= g < 2^126, g
// rounded up (hi and lo are its two 64-bit halves), for e from kMinPow10 to
// kMaxPow10. Shared with the writer's shortest digits, which makes the table.
struct Pow10 {
  std::uint64_t hi;
  std::uint64_t lo;
};
inline constexpr int kMinPow10 = -293;
inline constexpr int kMaxPow10 = 324;
// Made at compile time with the writer (json/writer.cc).
extern const std::array<Pow10, kMaxPow10 - kMinPow10 + 1> kPow10Table;
inline const Pow10& pow10(int e) noexcept { return kPow10Table[static_cast<std::size_t>(e - kMinPow10)]; }
constexpr int floor_log2_pow10(int e) noexcept { return (e * 1741647) >> 19; }

// The bits of the double nearest to top * 2^(128 + shift), ties to even,
// where rest tells whether bits follow below top; false when that is no
// normal double. top holds at least 60 bits.
inline bool nearest_normal(std::uint64_t top, std::uint64_t rest, int shift, std::uint64_t& bits) noexcept {
  const int high = 63 - std::countl_zero(top);
  int exponent = high + 128 + shift;   // of the highest bit
  if (exponent < -1022) return false;
  std::uint64_t significand = top >> (high - 52);
  const std::uint64_t below = top & ((std::uint64_t{1} << (high - 52)) - 1);
  const std::uint64_t half = std::uint64_t{1} << (high - 53);
  if (below > half || (below == half && (rest != 0 || (significand & 1) != 0))) {
    if (++significand == std::uint64_t{1} << 53) {
      significand >>= 1;
      ++exponent;
    }
  }
  if (exponent > 1023) return false;
  bits = (static_cast<std::uint64_t>(exponent + 1023) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
  return true;
}

// digits * 10^e10 (digits > 0) correctly rounded, when that can be told
// quickly: the product with the power's upper and lower bounds rounds to
// the same normal double. False otherwise.
// digits * 10^e10 when both factors are exact doubles: one rounding, the
// right one. False otherwise.
inline bool exact_double(std::uint64_t digits, int e10, double& out) noexcept {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits >= (std::uint64_t{1} << 53) || e10 < -22 || e10 > 22) return false;
  const auto d = static_cast<double>(digits);
  out = e10 < 0 ? d / kExact[-e10] : d * kExact[e10];
  return true;
}

inline bool quick_double(std::uint64_t digits, int e10, double& out) noexcept {
  if (exact_double(digits, e10, out)) return true;
  if (e10 < kMinPow10 || e10 > kMaxPow10) return false;
  __extension__ typedef unsigned __int128 U128;
  const Pow10& g = pow10(e10);
  const int lz = std::countl_zero(digits);
  const std::uint64_t w = digits << lz;
  // w * g as top:mid:low, and w * (g - 1) below it.
  const U128 high_part = static_cast<U128>(g.hi) * w;
  const U128 low_part = static_cast<U128>(g.lo) * w;
  const std::uint64_t low = static_cast<std::uint64_t>(low_part);
  const U128 mid_sum = static_cast<U128>(static_cast<std::uint64_t>(high_part)) + static_cast<std::uint64_t>(low_part >> 64);
  const std::uint64_t mid = static_cast<std::uint64_t>(mid_sum);
  const std::uint64_t top = static_cast<std::uint64_t>(high_part >> 64) + static_cast<std::uint64_t>(mid_sum >> 64);
  const bool borrow = low < w;
  const std::uint64_t low_below = low - w;
  const std::uint64_t mid_below = mid - (borrow ? 1 : 0);
  const std::uint64_t top_below = top - (borrow && mid == 0 ? 1 : 0);
  const int shift = floor_log2_pow10(e10) - 125 - lz;
  std::uint64_t upper = 0, lower = 0;
  if (!nearest_normal(top, mid | low, shift, upper) || !nearest_normal(top_below, mid_below | low_below, shift, lower) ||
      upper != lower) {
    return false;
  }
  out = std::bit_cast<double>(upper);
  return true;
}

// The value of eight digit values 0..9 in the bytes of v, the first (most
// significant) in the lowest byte.
inline std::uint64_t eight_digit_value(std::uint64_t v) noexcept {
  // Pairs of digits, then fours, then the eight, each step in every lane.
  v = v * 10 + (v >> 8);
  v = (v & 0x00FF00FF00FF00FFu) * 100 + ((v >> 16) & 0x00FF00FF00FF00FFu);
  return (v & 0xFFFFu) * 10000 + ((v >> 32) & 0xFFFFu);
}

// The value of the eight digits at p.
inline std::uint64_t eight_digits(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return eight_digit_value(v - 0x3030303030303030u);
}

// Little-endian only: how many of the eight bytes in w, taken from memory,
// are digits before the first that is not one.
inline unsigned leading_digits(std::uint64_t w) noexcept {
  // A byte is a digit when its high half is 3 and adding 6 leaves it 3. A
  // byte from 0xFA up carries into the next, but is itself no digit.
  const std::uint64_t z = ((w & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
                          (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u);
  // The high bit of every byte of z that is not zero.
  const std::uint64_t other = (((z & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | z) & 0x8080808080808080u;
  return other == 0 ? 8 : static_cast<unsigned>(std::countr_zero(other)) / 8;
}

// Little-endian only: the value of the first n (1 to 8) digits in w.
inline std::uint64_t first_digits_value(std::uint64_t w, unsigned n) noexcept {
  // A borrow from the bytes after the digits runs only upwards, out of the
  // shifted word; the emptied low bytes are leading zeros.
  return eight_digit_value((w - 0x3030303030303030u) << (8 * (8 - n)));
}

// digits * 10^e10 (digits > 0) correctly rounded, when that can be told
// quickly; false otherwise. Mostly from the product of the digits with the
// high half of the power of ten: the true product lies less than one unit
// of its 64th bit above that, which changes the rounding only when the
// bits below the double's last bit are within one of half.
inline bool fast_double(std::uint64_t digits, int e10, double& out) noexcept {
  if (exact_double(digits, e10, out)) return true;
  if (e10 < kMinPow10 || e10 > kMaxPow10) return false;
  __extension__ typedef unsigned __int128 U128;
  const int lz = std::countl_zero(digits);
  const std::uint64_t w = digits << lz;
  // 2^61 <= hi < 2^62 and 2^63 <= w: top holds 61 or 62 bits.
  const std::uint64_t top = static_cast<std::uint64_t>((static_cast<U128>(pow10(e10).hi) * w) >> 64);
  const int high = 63 - std::countl_zero(top);
  const int cut = high - 52;   // bits of top below the double's last
  const std::uint64_t below = top & ((std::uint64_t{1} << cut) - 1);
  const std::uint64_t half = std::uint64_t{1} << (cut - 1);
  if (below - (half - 1) <= 1) return quick_double(digits, e10, out);
  std::uint64_t significand = (top >> cut) + (below > half ? 1 : 0);
  // The exponent of the highest bit: top stands for top * 2^128 * 2^-lz *
  // 2^(floor_log2_pow10(e10) - 125).
  int exponent = high + 3 + floor_log2_pow10(e10) - lz;
  if (significand == std::uint64_t{1} << 53) {
    significand >>= 1;
    ++exponent;
  }
  if (exponent < -1022 || exponent > 1023) return quick_double(digits, e10, out);
  out = std::bit_cast<double>(static_cast<std::uint64_t>(exponent + 1023) << 52 |
                              (significand & ((std::uint64_t{1} << 52) - 1)));
  return true;
}

// How far past its start quick_number may read.
inline constexpr std::ptrdiff_t kQuickNumberReach = 48;

// Reads the number at p in one pass when it has a fraction or an exponent,
// at most 19 digits and an exponent of at most four digits, and its value
// can be told quickly: returns past it, with its value in out. nullptr for
// any other number (integers among them) and for text that is no number;
// scan_number and to_double take those. Reads up to kQuickNumberReach
// bytes from p, which must be in bounds.
inline const char* quick_number_in_reach(const char* p, double& out) noexcept {
  static constexpr std::uint64_t kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const char* q = p;
  const bool negative = *q == '-';
  q += negative ? 1 : 0;
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  unsigned n = leading_digits(w);
  if (n == 0) return nullptr;
  std::uint64_t digits = 0;
  int count = 0;
  if (*q == '0') {
    if (n != 1) return nullptr;   // a leading zero ends the number there
    ++q;
  } else {
    if (n < 8 && q[n] != '.' && (q[n] | 0x20) != 'e') return nullptr;   // an integer
    digits = first_digits_value(w, n);
    count = static_cast<int>(n);
    q += n;
    while (n == 8) {
      std::memcpy(&w, q, 8);
      n = leading_digits(w);
      if (n == 0) break;
      count += static_cast<int>(n);
      if (count > 19) return nullptr;
      digits = digits * kTens[n] + first_digits_value(w, n);
      q += n;
    }
  }
  int fraction = 0;
  if (*q == '.') {
    ++q;
    do {
      std::memcpy(&w, q, 8);
      n = leading_digits(w);
      if (n == 0) {
        if (fraction == 0) return nullptr;
        break;
      }
      count += static_cast<int>(n);
      if (count > 19) return nullptr;
      digits = digits * kTens[n] + first_digits_value(w, n);
      fraction += static_cast<int>(n);
      q += n;
    } while (n == 8);
  }
  int e10 = -fraction;
  if ((*q | 0x20) == 'e') {
    ++q;
    const bool exp_negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    if (!is_digit(*q)) return nullptr;
    int e = 0;
    for (int i = 0; is_digit(*q); ++i, ++q) {
      if (i == 4) return nullptr;
      e = e * 10 + (*q - '0');
    }
    e10 += exp_negative ? -e : e;
  } else if (fraction == 0) {
    return nullptr;   // an integer
  }
  double d = 0;
  if (digits != 0 && !fast_double(digits, e10, d)) return nullptr;
  out = negative ? -d : d;
  return q;
}

// The same for a number at p anywhere before end: near the end, on a copy.
inline const char* quick_number(const char* p, const char* end, double& out) noexcept {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  if (end - p >= kQuickNumberReach) return quick_number_in_reach(p, out);
  char copy[kQuickNumberReach];
  const auto size = static_cast<std::size_t>(end - p);
  std::memcpy(copy, p, size);
  std::memset(copy + size, ' ', sizeof copy - size);
  const char* after = quick_number_in_reach(copy, out);
  return after != nullptr ? p + (after - copy) : nullptr;
}

// The double that a scanned number (not an integer) stands for, start to
// n.at: correctly rounded, too large a magnitude reading as an infinity
// and too small a one as a zero of its sign.
inline double to_double(const char* start, const NumberEnd& n) noexcept {
  const bool negative = *start == '-';
  const char* mantissa_end = n.exponent != nullptr ? n.exponent : n.at;
  // Up to 19 significant digits and a modest exponent: most numbers.
  std::uint64_t digits = 0;
  int significant = 0;
  int fraction = 0;
  bool quick = true;
  const char* q = start + (negative ? 1 : 0);
  if (*q == '0') {
    ++q;
  } else {
    significant = static_cast<int>(n.int_end - q);
    if (significant > 19) quick = false;
    for (; quick && q < n.int_end; ++q) digits = digits * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (quick && q < mantissa_end) {
    const char* first = ++q;   // past the point
    fraction = static_cast<int>(mantissa_end - first);
    if (digits == 0) {
      while (q < mantissa_end && *q == '0') ++q;
    }
    while (mantissa_end - q >= 8 && significant + 8 <= 19) {
      digits = digits * 100000000 + eight_digits(q);
      significant += 8;
      q += 8;
    }
    significant += static_cast<int>(mantissa_end - q);
    if (significant > 19) quick = false;
    for (; quick && q < mantissa_end; ++q) digits = digits * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (quick && n.exponent != nullptr) {
    q = n.exponent + 1;
    bool exp_negative = false;
    if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
    int e = 0;
    for (; q < n.at && e < 100000; ++q) e = e * 10 + (*q - '0');
    quick = q == n.at;
    fraction -= exp_negative ? -e : e;
  }
  if (quick) {
    if (digits == 0) return negative ? -0.0 : 0.0;
    double d = 0;
    if (quick_double(digits, -fraction, d)) return negative ? -d : d;
  }
  double d = 0;
  auto r = std::from_chars(start, n.at, d);
  if (r.ec != std::errc::result_out_of_range) return d;
  // Decimal position of the first non-zero digit of the mantissa.
  long long position = 0;
  bool found = false;
  for (q = start + (negative ? 1 : 0); q < mantissa_end; ++q) {
    if (*q == '.' || *q == '0') continue;
    position = q < n.int_end ? (n.int_end - q) - 1 : -(q - n.int_end);
    found = true;
    break;
  }
  const double zero = negative ? -0.0 : 0.0;
  if (!found) return zero;
  if (n.exponent != nullptr) {
    q = n.exponent + 1;
    bool exp_negative = false;
    if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
    long long e = 0;
    for (; q < n.at && e < 1'000'000'000; ++q) e = e * 10 + (*q - '0');
    position += exp_negative ? -e : e;
  }
  if (position < 0) return zero;
  return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// ---- Member names ----

// A hash of a member name: its first and last eight bytes and its length,
// cheap and good enough to spread the names of one object. readable: how
// many bytes from s.data() may be read (at least its size); with eight, a
// short name is read as one word.
inline std::uint32_t name_hash(std::string_view s, std::size_t readable) noexcept {
  std::uint64_t a = 0, b = 0;
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (readable >= 8 && n != 0) {
    // The same word as copying the n bytes alone would give.
    std::memcpy(&a, p, 8);
    const unsigned unused = 64 - 8 * static_cast<unsigned>(n);
    a &= std::endian::native == std::endian::little ? ~std::uint64_t{0} >> unused : ~std::uint64_t{0} << unused;
  } else {
    std::memcpy(&a, p, n);
  }
  std::uint64_t h = (a * 0x9E3779B97F4A7C15u) ^ ((b + n) * 0xC2B2AE3D27D4EB4Fu);
  return static_cast<std::uint32_t>(h ^ (h >> 31));
}

// The distinct names among the members of one object: a name given twice
// keeps its first place and takes its last value. Keeps its buffers from
// one object to the next.
class DistinctNames {
 public:
  struct Slot {
    std::uint32_t first;   // where the name first stands
    std::uint32_t last;    // where it last stands: its value
  };

  // For names 0..n-1, with hash(i) their hashes and same(i, j) telling
  // whether two of them are equal.
  template <class Hash, class Same>
  void find(std::size_t n, Hash hash, Same same) {
    if (slots_.size() < n) slots_.resize(n);
    Slot* const slots = slots_.data();
    count_ = 0;
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i) {
        Slot* s = slots;
        while (s != slots + count_ && !same(s->first, i)) ++s;
        if (s != slots + count_) {
          s->last = static_cast<std::uint32_t>(i);
        } else {
          slots[count_++] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)};
        }
      }
      return;
    }
    // Open addressing over the slots so far (slot + 1, 0 free).
    std::size_t capacity = 16;
    while (capacity < 2 * n) capacity <<= 1;
    table_.assign(capacity, 0);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t at = hash(i) & (capacity - 1);
      for (;;) {
        const std::uint32_t s = table_[at];
        if (s == 0) {
          slots[count_++] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)};
          table_[at] = static_cast<std::uint32_t>(count_);
          break;
        }
        if (same(slots[s - 1].first, i)) {
          slots[s - 1].last = static_cast<std::uint32_t>(i);
          break;
        }
        at = (at + 1) & (capacity - 1);
      }
    }
  }

  std::size_t size() const noexcept { return count_; }
  const Slot* begin() const noexcept { return slots_.data(); }
  const Slot* end() const noexcept { return slots_.data() + count_; }
  const Slot& operator[](std::size_t i) const noexcept { return slots_[i]; }

  // Gives back buffers that an unusually large object grew.
  void trim(std::size_t keep) {
    if (slots_.capacity() > keep) std::vector<Slot>().swap(slots_);
    if (table_.capacity() > keep) std::vector<std::uint32_t>().swap(table_);
  }

 private:
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> table_;
  std::size_t count_ = 0;
};

}  // namespace json::scan
