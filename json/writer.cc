#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "json/internal.h"
#include "json/scan.h"
#include "text/u_escape.h"
#include "text/wtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>   // used only where the processor has SSSE3
#endif

namespace json {
namespace {

// Appends to a string through a raw pointer: the string grows in large
// steps and is cut back to the written length at the end.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), start_(s.size()) { point_at(s.size()); }
  ~Out() { s_.resize(written()); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for n more bytes at the returned pointer; commit() what was used.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]]
      grow(n);
    return cur_;
  }
  // The same, with the end of all the room there is.
  std::pair<char*, char*> room_span(std::size_t n) { return {room(n), end_}; }
  void commit(std::size_t n) noexcept { cur_ += n; }
  // Makes room for n more bytes at once, when the caller knows how much is
  // coming: one allocation instead of a series of growing ones.
  void expect(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) resize(written() + n);
  }
  void put(const char* p, std::size_t n) {
    std::memcpy(room(n), p, n);
    cur_ += n;
  }
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }

 private:
  std::size_t written() const noexcept { return static_cast<std::size_t>(cur_ - s_.data()); }
  void point_at(std::size_t pos) noexcept {
    cur_ = s_.data() + pos;
    end_ = s_.data() + s_.size();
  }
  void resize(std::size_t size) {
    std::size_t pos = written();
    s_.resize(size);
    point_at(pos);
  }
  // The slack grows with what this writer has written, not with what the
  // string held before: appending a small value to a large buffer must not
  // cost in proportion to the buffer.
  [[gnu::noinline]] void grow(std::size_t n) { resize(written() + n + (written() - start_) + 64); }

  std::string& s_;
  std::size_t start_;
  char* cur_;
  char* end_;
};

// With kHtml, a string's text is written HTML-escaped: & < > " ' become
// &amp; &lt; &gt; &quot; &#x27;, which JSON writes as they stand.
constexpr bool is_html_special(unsigned char c) noexcept {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// Steps over the bytes that are written as they are.
template <bool kHtml>
const char* scan_plain(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparison: bytes from 0x80 up count as negative.
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    if constexpr (kHtml) {
      special = _mm_or_si128(special, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
                                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
    }
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F || (kHtml && is_html_special(c))) return p;
    ++p;
  }
  return p;
}

#if defined(__x86_64__) || defined(__i386__)
#define QUORVEL_HAS_SHUFFLE_ESCAPES 1

// Text in East Asian scripts is mostly runs of three-byte characters, each
// written as a six-byte \uXXXX escape. With byte shuffles (SSSE3, when the
// processor has them), eight such characters are escaped in a few vector
// steps: each escape's hex digits are the nibbles of the code point, taken
// from the bytes that hold them, and looked up in a table of the sixteen.
//
// The constants of put_three_byte_groups. Output byte j of a group is byte
// j % 6 of the escape of character j / 6: a backslash, u, then the hex digits of
// bits 12-15 (the lead's low half), 8-11 (the second byte's bits 2-5), 4-7
// (its bits 0-1 and the third byte's bits 4-5) and 0-3 (the third byte's
// low half). The group's three output vectors of 16 bytes are made from
// input read at offsets 0, 4 and 8.
struct ShufflePlan {
  // Per output byte: the input byte (from the vector's offset) its digit
  // is taken from, and the third byte for the digit of bits 4-7; -1 for
  // none, which a shuffle turns into zero.
  alignas(16) signed char first[3][16] = {};
  alignas(16) signed char second[3][16] = {};
  // 0xFF where the digit is the low half of the byte, bits 2-5 of it, or
  // made of two bytes.
  alignas(16) unsigned char low_half[3][16] = {};
  alignas(16) unsigned char middle[3][16] = {};
  alignas(16) unsigned char split[3][16] = {};
  // 0x80 where the backslash and the u go (a shuffle's index with its high
  // bit set looks up a zero), and those two characters.
  alignas(16) unsigned char prefix[3][16] = {};
  alignas(16) char prefix_text[3][16] = {};
  constexpr ShufflePlan() {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 16; ++j) {
        const int at = 16 * k + j;
        const int digit = at % 6;
        const int lead = 3 * (at / 6) - 4 * k;
        first[k][j] = static_cast<signed char>(digit < 2 ? -1 : digit == 2 ? lead : digit == 5 ? lead + 2 : lead + 1);
        second[k][j] = static_cast<signed char>(digit == 4 ? lead + 2 : -1);
        low_half[k][j] = digit == 2 || digit == 5 ? 0xFF : 0;
        middle[k][j] = digit == 3 ? 0xFF : 0;
        split[k][j] = digit == 4 ? 0xFF : 0;
        prefix[k][j] = digit < 2 ? 0x80 : 0;
        prefix_text[k][j] = digit == 0 ? '\\' : digit == 1 ? 'u' : 0;
      }
    }
  }
};
inline constexpr ShufflePlan kShufflePlan;

// Writes the part k (0 to 2) of a group's escapes at to, from input read
// at offset 4 * k.
[[gnu::target("ssse3"), gnu::always_inline]] inline void put_group_part(__m128i input, int k, char* to) noexcept {
  const ShufflePlan& plan = kShufflePlan;
  auto load = [](const void* at) { return _mm_load_si128(static_cast<const __m128i*>(at)); };
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i two_bits = _mm_set1_epi8(0x03);
  const __m128i first = _mm_shuffle_epi8(input, load(plan.first[k]));
  const __m128i second = _mm_shuffle_epi8(input, load(plan.second[k]));
  // 16-bit shifts: the bits that cross into a byte are masked off.
  const __m128i low = _mm_and_si128(_mm_and_si128(first, nibble), load(plan.low_half[k]));
  const __m128i middle = _mm_and_si128(_mm_and_si128(_mm_srli_epi16(first, 2), nibble), load(plan.middle[k]));
  const __m128i split = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, two_bits), 2),
                                                   _mm_and_si128(_mm_srli_epi16(second, 4), two_bits)),
                                      load(plan.split[k]));
  const __m128i digits = _mm_or_si128(_mm_or_si128(low, middle), _mm_or_si128(split, load(plan.prefix[k])));
  const __m128i hex = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_or_si128(_mm_shuffle_epi8(hex, digits), load(plan.prefix_text[k])));
}

// Escapes groups of eight well-formed three-byte characters from p while
// they come and there is room for them (48 bytes each) before b_end; leads
// 0xE0 and 0xED, which restrict their second byte further, are left to the
// byte-wise code. Returns how many groups it wrote; needs 24 readable bytes
// at p for each.
[[gnu::target("ssse3")]] std::size_t put_three_byte_groups(const char* p, const char* end, char* b,
                                                           char* b_end) noexcept {
  // Leads 0xE1..0xEF but 0xED at every third byte, continuations
  // 0x80..0xBF at the others (signed: -31..-17 and -128..-65).
  auto well_formed = [](__m128i v, int leads_at) {
    const __m128i lead = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))),
                                          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-32)),
                                                        _mm_cmplt_epi8(v, _mm_set1_epi8(-16))));
    const __m128i continuation = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    return _mm_movemask_epi8(lead) == leads_at && _mm_movemask_epi8(continuation) == (~leads_at & 0xFFFF);
  };
  std::size_t groups = 0;
  while (end - p >= 24 && b_end - b >= 48) {
    const __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i at8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    // Bytes 0-15 and 8-23: leads at 0, 3, ... 15, then at 9, ... 21.
    if (!well_formed(at0, 0x9249) || !well_formed(at8, 0x2492)) break;
    put_group_part(at0, 0, b);
    put_group_part(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), 1, b + 16);
    put_group_part(at8, 2, b + 32);
    p += 24;
    b += 48;
    ++groups;
  }
  return groups;
}

bool has_shuffles() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}
#endif

// Writes the escapes of the characters from p on that are not written as
// they stand, into [b, b_end) while they fit; returns how far it got in
// both. Stops at the first byte that stands as it is.
template <bool kHtml>
std::pair<const char*, char*> put_escapes(const char* p, const char* end, char* b, char* b_end) noexcept {
  while (p < end) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned char c = u[0];
    if (c >= 0x80) {
#if defined(QUORVEL_HAS_SHUFFLE_ESCAPES)
      if ((c & 0xF0) == 0xE0 && end - p >= 24 && b_end - b >= 48 && has_shuffles()) {
        const std::size_t groups = put_three_byte_groups(p, end, b, b_end);
        if (groups != 0) {
          p += 24 * groups;
          b += 48 * groups;
          continue;
        }
      }
#endif
      // Most such text is three-byte characters (U+0800..U+FFFF).
      if ((c & 0xF0) == 0xE0 && end - p >= 16 && b_end - b >= 30 && scan::five_three_byte_characters(p)) {
        for (int i = 0; i < 5; ++i, p += 3, b += 6) {
          u = reinterpret_cast<const unsigned char*>(p);
          text::write_u_escape(b, ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu));
        }
        continue;
      }
      std::uint32_t cp = 0;
      std::size_t n = text::decode_wtf8(u, static_cast<std::size_t>(end - p), cp);
      if (b_end - b < (n != 0 && cp >= 0x10000 ? 12 : 6)) break;
      if (n == 0) {
        // Not WTF-8 (a value built by hand from arbitrary bytes): each such
        // byte stands as the replacement character.
        text::write_u_escape(b, 0xFFFD);
        b += 6;
        ++p;
      } else if (cp >= 0x10000) {
        cp -= 0x10000;
        text::write_u_escape(b, 0xD800 + (cp >> 10));
        text::write_u_escape(b + 6, 0xDC00 + (cp & 0x3FF));
        b += 12;
        p += n;
      } else {
        text::write_u_escape(b, cp);
        b += 6;
        p += n;
      }
      continue;
    }
    if constexpr (kHtml) {
      if (is_html_special(c)) {
        std::string_view entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : "&#x27;";
        if (b_end - b < 6) break;
        std::memcpy(b, entity.data(), entity.size());
        b += entity.size();
        ++p;
        continue;
      }
    }
    char short_form = 0;
    switch (c) {
      case '"': short_form = '"'; break;
      case '\\': short_form = '\\'; break;
      case '\n': short_form = 'n'; break;
      case '\r': short_form = 'r'; break;
      case '\t': short_form = 't'; break;
      case '\b': short_form = 'b'; break;
      case '\f': short_form = 'f'; break;
      default:
        if (c >= 0x20 && c < 0x7F) return {p, b};
        break;
    }
    if (b_end - b < (short_form != 0 ? 2 : 6)) break;
    if (short_form != 0) {
      b[0] = '\\';
      b[1] = short_form;
      b += 2;
    } else {
      text::write_u_escape(b, c);
      b += 6;
    }
    ++p;
  }
  return {p, b};
}

// Writes wtf8 as a quoted ASCII JSON string. sink takes the runs that
// stand as they are (put) and lends room for escapes (room, commit).
template <bool kHtml = false, class Sink>
void put_string_content(Sink& sink, std::string_view wtf8) {
  const char* p = wtf8.data();
  const char* end = p + wtf8.size();
  while (p < end) {
    const char* run = p;
    p = scan_plain<kHtml>(p, end);
    sink.put(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    // Room for the longest single escape at least; more when the sink has it.
    auto [b, b_end] = sink.room_span(12);
    char* written;
    std::tie(p, written) = put_escapes<kHtml>(p, end, b, b_end);
    sink.commit(static_cast<std::size_t>(written - b));
  }
}

template <class Sink>
void put_string(Sink& sink, std::string_view wtf8) {
  sink.put('"');
  put_string_content(sink, wtf8);
  sink.put('"');
}

// A sink for put_string that appends to a string through a buffer of its
// own: the cards' text is made of many short runs and escapes, handed over
// a kilobyte at a time. finish() hands over the rest.
class AppendSink {
 public:
  explicit AppendSink(std::string& out) : out_(out) {}
  void put(char c) {
    if (fill_ == sizeof buffer_) flush();
    buffer_[fill_++] = c;
  }
  void put(const char* p, std::size_t n) {
    if (n > sizeof buffer_ - fill_) {
      flush();
      if (n > sizeof buffer_ / 2) {
        out_.append(p, n);
        return;
      }
    }
    std::memcpy(buffer_ + fill_, p, n);
    fill_ += n;
  }
  std::pair<char*, char*> room_span(std::size_t n) {
    if (sizeof buffer_ - fill_ < std::max<std::size_t>(n, 64)) flush();
    return {buffer_ + fill_, buffer_ + sizeof buffer_};
  }
  void commit(std::size_t n) noexcept { fill_ += n; }
  void finish() { flush(); }

 private:
  void flush() {
    out_.append(buffer_, fill_);
    fill_ = 0;
  }

  std::string& out_;
  std::size_t fill_ = 0;
  char buffer_[1024];
};

// ---- Shortest digits of a double ----
//
// A finite nonzero double v = c * 2^q has a rounding interval: the reals that
// read back as v. Let k = floor(log10(2^q)). The interval is at least 10^k
// wide, so one of the two multiples of 10^k around v lies in it, and it is
// narrower than 10^(k+1), so at most one multiple of 10^(k+1) does. The
// shortest digits are that multiple of 10^(k+1) if there is one, otherwise
// the nearer of the multiples of 10^k that lie in the interval. All of this
// needs v * 10^-k only to a quarter unit plus whether it is exact, which a
// 126-bit 10^-k rounded up gives when the product is rounded to odd.

__extension__ typedef unsigned __int128 Uint128;

// floor(q * log10(2)) and floor(e * log2(10)) for the exponents used here
// (checked below against exact powers).
constexpr int floor_log10_pow2(int q) noexcept { return (q * 315653) >> 20; }
using scan::floor_log2_pow10;

// The powers of ten that both digit conversions use (json/scan.h), made
// here at compile time.
using scan::Pow10;
using scan::kMinPow10;
using scan::kMaxPow10;
constexpr int kPow10Count = kMaxPow10 - kMinPow10 + 1;

struct Pow10Table {
  Pow10 entry[kPow10Count] = {};
  int binary_exponent[kPow10Count] = {};   // r, to check floor_log2_pow10

  const Pow10& operator[](int e) const noexcept { return entry[e - kMinPow10]; }

  constexpr Pow10Table() {
    // Exact integers of up to 20 limbs: 10^324 and 2^1216 fit.
    struct Big {
      std::uint64_t limb[20] = {};
      constexpr int bit_length() const {
        for (int i = 19; i >= 0; --i)
          if (limb[i] != 0) return i * 64 + std::bit_width(limb[i]);
        return 0;
      }
      constexpr bool bit(int i) const { return (limb[i / 64] >> (i % 64)) & 1; }
      // The top 126 bits plus one; the exponent of the lowest bit kept.
      constexpr Pow10 top_bits(int& shift) const {
        int length = bit_length();
        shift = length - 126;
        Uint128 g = 0;
        for (int i = 125; i >= 0; --i) {
          int b = i + shift;
          g = (g << 1) | (b >= 0 && bit(b) ? 1 : 0);
        }
        ++g;
        return {static_cast<std::uint64_t>(g >> 64), static_cast<std::uint64_t>(g)};
      }
    };
    Big p;
    p.limb[0] = 1;
    for (int e = 0; e <= kMaxPow10; ++e) {
      int shift = 0;
      entry[e - kMinPow10] = p.top_bits(shift);
      binary_exponent[e - kMinPow10] = shift;
      std::uint64_t carry = 0;
      for (auto& l : p.limb) {
        Uint128 x = static_cast<Uint128>(l) * 10 + carry;
        l = static_cast<std::uint64_t>(x);
        carry = static_cast<std::uint64_t>(x >> 64);
      }
    }
    // 10^-n is floor(2^1216 / 10^n) * 2^-1216 before rounding; dividing by
    // ten n times gives the same floor.
    constexpr int kScale = 1216;
    Big q;
    q.limb[kScale / 64] = 1;
    for (int n = 1; n <= -kMinPow10; ++n) {
      Uint128 rest = 0;
      for (int i = 19; i >= 0; --i) {
        Uint128 x = (rest << 64) | q.limb[i];
        q.limb[i] = static_cast<std::uint64_t>(x / 10);
        rest = x % 10;
      }
      int shift = 0;
      entry[-n - kMinPow10] = q.top_bits(shift);
      binary_exponent[-n - kMinPow10] = shift - kScale;
    }
  }
};
constexpr Pow10Table kPow10;

}  // namespace

// The table read at run time, by both conversions.
constinit const std::array<scan::Pow10, scan::kMaxPow10 - scan::kMinPow10 + 1> scan::kPow10Table = [] {
  std::array<Pow10, kPow10Count> table{};
  for (int i = 0; i < kPow10Count; ++i) table[static_cast<std::size_t>(i)] = kPow10.entry[i];
  return table;
}();

namespace {

constexpr int kMinBinaryExponent = -1074;   // of the lowest bit of a double
constexpr int kMaxBinaryExponent = 971;

constexpr bool exponent_formulas_hold() {
  for (int e = kMinPow10; e <= kMaxPow10; ++e) {
    if (floor_log2_pow10(e) - 125 != kPow10.binary_exponent[e - kMinPow10]) return false;
  }
  for (int q = kMinBinaryExponent; q <= kMaxBinaryExponent; ++q) {
    // 10^k <= 2^q < 10^(k+1), read from the binary exponents of 10^-k and
    // 10^-(k+1); h, the shift used below, keeps a 55-bit significand within
    // 64 bits.
    int k = floor_log10_pow2(q);
    int r = kPow10.binary_exponent[-k - kMinPow10];
    int r_next = kPow10.binary_exponent[-k - 1 - kMinPow10];
    if (r + 125 + q < 0 || r_next + 126 + q > 0) return false;
    int h = q + floor_log2_pow10(-k) + 3;
    if (h < 0 || h > 8) return false;
  }
  return true;
}
static_assert(exponent_formulas_hold());

// The top 64 bits of g * cp / 2^128, the lowest set when the next 64 bits
// are not zero (the bits below them only carry g's rounding).
inline std::uint64_t round_to_odd(const Pow10& g, std::uint64_t cp) noexcept {
  Uint128 lo = static_cast<Uint128>(g.lo) * cp;
  Uint128 mid = static_cast<Uint128>(g.hi) * cp + (lo >> 64);
  return static_cast<std::uint64_t>(mid >> 64) | (static_cast<std::uint64_t>(mid) != 0 ? 1 : 0);
}

// A positive value as digits * 10^exponent.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

// The shortest digits of c * 2^q for c in [2^52, 2^53) and q in the range
// of normal doubles; c = 2^52 is excluded (its interval is uneven).
inline Decimal shortest_normal(std::uint64_t c, int q) noexcept {
  const int k = floor_log10_pow2(q);
  const Pow10& g = scan::pow10(-k);
  const int h = q + floor_log2_pow10(-k) + 3;
  // Values in quarter units of 2^q: v and the ends of its interval, which
  // belong to it when c is even.
  const std::uint64_t cb = c << 2;
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vb_low = round_to_odd(g, (cb - 2) << h);
  const std::uint64_t vb_high = round_to_odd(g, (cb + 2) << h);
  const std::uint64_t open = c & 1;
  const std::uint64_t s = vb >> 2;

  // Which candidate wins depends on the value's digits, which branch
  // prediction cannot learn: every choice below is a select.
  // s10 and s10 + 10 are the multiples of 10^(k+1) on either side of v.
  const std::uint64_t s10 = s / 10 * 10;
  const bool s10_in = vb_low + open <= s10 << 2;
  const bool t10_in = ((s10 + 10) << 2) + open <= vb_high;
  const std::uint64_t shorter = s10_in ? s10 : s10 + 10;

  const bool s_in = vb_low + open <= s << 2;
  const bool t_in = ((s + 1) << 2) + open <= vb_high;
  // When both read back as v, the nearer; the even one when v is halfway.
  const std::uint64_t middle = (2 * s + 1) << 1;
  const bool up = s_in != t_in ? t_in : vb > middle || (vb == middle && (s & 1) != 0);
  return {s10_in != t10_in ? shorter : s + up, k};
}

// The shortest digits of a finite nonzero |d| the slow way, for the few
// doubles shortest_normal leaves out.
Decimal shortest_by_library(double d) noexcept {
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr;
  // buf holds D[.DDD]e(+|-)XX[X].
  Decimal r{0, 0};
  const char* p = buf;
  int fraction_digits = 0;
  for (; *p != 'e'; ++p) {
    if (*p == '.') {
      fraction_digits = static_cast<int>(static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p))) - p) - 1;
      continue;
    }
    r.digits = r.digits * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  bool negative = p[1] == '-';
  for (p += 2; p < end; ++p) r.exponent = r.exponent * 10 + (*p - '0');
  if (negative) r.exponent = -r.exponent;
  r.exponent -= fraction_digits;
  return r;
}

// Two ASCII digits for each number below 100.
struct DigitPairs {
  char pair[100][2];
  constexpr DigitPairs() : pair() {
    for (int i = 0; i < 100; ++i) {
      pair[i][0] = static_cast<char>('0' + i / 10);
      pair[i][1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// Sixteen decimal digits as ASCII text in a block that is stored whole, the
// first digit at the lowest address.
#if defined(__SSE2__)
using DigitBlock = __m128i;

// The digits of high * 10^8 + low (both below 10^8), leading zeros kept;
// zeros is set to the count of trailing zero digits. Works on all digits at
// once: 4-digit halves in 32-bit lanes, then 2-digit ones in 16-bit lanes,
// then single digits in bytes.
inline DigitBlock sixteen_digits(std::uint32_t high, std::uint32_t low, int& zeros) noexcept {
  __m128i x = _mm_set_epi64x(low, high);
  // n / 10^4 = (n * 0xD1B71759) >> 45 below 2^32.
  __m128i q = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi32(static_cast<int>(0xD1B71759))), 45);
  __m128i r = _mm_sub_epi32(x, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
  x = _mm_or_si128(q, _mm_slli_epi64(r, 32));
  // n / 100 = ((n * 5243) >> 16) >> 3 below 10^4.
  q = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
  r = _mm_sub_epi16(x, _mm_mullo_epi16(q, _mm_set1_epi16(100)));
  x = _mm_or_si128(q, _mm_slli_epi32(r, 16));
  // n / 10 = (n * 6554) >> 16 below 100.
  q = _mm_mulhi_epu16(x, _mm_set1_epi16(6554));
  r = _mm_sub_epi16(x, _mm_mullo_epi16(q, _mm_set1_epi16(10)));
  x = _mm_or_si128(q, _mm_slli_epi16(r, 8));
  const auto nonzero = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) & 0xFFFF;
  zeros = std::countl_zero(nonzero) - 16;
  return _mm_add_epi8(x, _mm_set1_epi8('0'));
}

inline void store_digits(char* at, DigitBlock digits) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits);
}

// Sixteen 0xFF bytes, then sixteen zeros: 16 bytes loaded from 16 - n
// select the first n bytes of a block.
constexpr unsigned char kByteMasks[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Stores the first 15 digits with a point after the first `before` of them
// (0 to 15).
inline void store_digits_with_point(char* at, DigitBlock digits, int before) noexcept {
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kByteMasks + 16 - before));
  const __m128i head_and_point = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kByteMasks + 15 - before));
  __m128i text = _mm_or_si128(_mm_and_si128(head, digits), _mm_andnot_si128(head_and_point, _mm_slli_si128(digits, 1)));
  text = _mm_or_si128(text, _mm_and_si128(_mm_xor_si128(head, head_and_point), _mm_set1_epi8('.')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), text);
}

inline char last_digit(DigitBlock digits) noexcept { return static_cast<char>(_mm_extract_epi16(digits, 7) >> 8); }
#else
struct DigitBlock {
  char text[16];
};

// The eight digits of n < 10^8, the first in the lowest byte.
inline std::uint64_t eight_digits(std::uint32_t n) noexcept {
  std::uint64_t x = n / 10000 | static_cast<std::uint64_t>(n % 10000) << 32;
  std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007F;
  x = hundreds | (x - hundreds * 100) << 16;
  std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000F;
  x = tens | (x - tens * 10) << 8;
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

inline DigitBlock sixteen_digits(std::uint32_t high, std::uint32_t low, int& zeros) noexcept {
  DigitBlock b;
  const std::uint64_t words[2] = {eight_digits(high) | 0x3030303030303030, eight_digits(low) | 0x3030303030303030};
  std::memcpy(b.text, words, 16);
  zeros = 0;
  while (zeros < 16 && b.text[15 - zeros] == '0') ++zeros;
  return b;
}

inline void store_digits(char* at, const DigitBlock& digits) noexcept { std::memcpy(at, digits.text, 16); }

inline void store_digits_with_point(char* at, const DigitBlock& digits, int before) noexcept {
  std::memcpy(at, digits.text, 16);
  at[before] = '.';
  std::memcpy(at + before + 1, digits.text + before, static_cast<std::size_t>(15 - before));
}

inline char last_digit(const DigitBlock& digits) noexcept { return digits.text[15]; }
#endif

// 10^n for n up to 19.
constexpr std::uint64_t kPowersOfTen[] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
    100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000,
    10000000000000000, 100000000000000000, 1000000000000000000, 10000000000000000000u};

// The number of decimal digits of n > 0.
inline int decimal_length(std::uint64_t n) noexcept {
  int t = (std::bit_width(n) * 1233) >> 12;   // floor(log10) or one more
  return t + (n >= kPowersOfTen[t] ? 1 : 0);
}

// Room format_double needs at its destination: whole 16-byte blocks are
// stored, which may reach past the text's end.
constexpr std::size_t kDoubleRoom = 48;

// A number with exactly 17 digits (10^16 <= digits < 10^17, trailing zeros
// as padding) and the exponent of its first digit.
struct Padded {
  std::uint64_t digits;
  int e10;
};

// d (0 < digits < 10^17) padded to 17 digits.
inline Padded padded(Decimal d) noexcept {
  const int length = decimal_length(d.digits);
  return {d.digits * kPowersOfTen[17 - length], d.exponent + length - 1};
}

// Writes the number at t in the writer's layout; returns the end.
inline char* put_decimal_number(char* t, Padded d) noexcept {
  const int e10 = d.e10;
  const std::uint64_t all = d.digits;
  const auto upper = static_cast<std::uint32_t>(all / 100000000);
  int zeros = 0;
  const DigitBlock digits = sixteen_digits(upper % 100000000, static_cast<std::uint32_t>(all % 100000000), zeros);
  const int n = 17 - zeros;   // significant digits
  t[0] = static_cast<char>('0' + upper / 100000000);

  if (e10 >= 16 || e10 < -4) {
    t[1] = '.';
    store_digits(t + 2, digits);
    t += n == 1 ? 1 : n + 1;
    t[0] = 'e';
    t[1] = e10 < 0 ? '-' : '+';
    unsigned x = static_cast<unsigned>(e10 < 0 ? -e10 : e10);
    t += 2;
    if (x >= 100) {
      *t++ = static_cast<char>('0' + x / 100);
      x %= 100;
    }
    std::memcpy(t, kDigitPairs.pair[x], 2);
    return t + 2;
  }
  if (e10 < 0) {
    const char first = t[0];
    std::memcpy(t, "0.000", 5);
    t += 1 - e10;
    t[0] = first;
    store_digits(t + 1, digits);
    return t + n;
  }
  const int whole = e10 + 1;   // 1 to 16 digits before the point
  if (n <= whole) {
    // A whole number: the padding zeros fill up to the point.
    store_digits(t + 1, digits);
    t[whole] = '.';
    t[whole + 1] = '0';
    return t + whole + 2;
  }
  store_digits_with_point(t + 1, digits, whole - 1);
  t[17] = last_digit(digits);
  return t + n + 1;
}

// The digits of a finite nonzero double.
inline Padded padded_digits(double d) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const double magnitude = std::fabs(d);
  const auto whole = static_cast<std::uint64_t>(magnitude < 0x1p53 ? magnitude : 0);
  if (static_cast<double>(whole) == magnitude) {
    return padded({whole, 0});   // whole numbers below 2^53 are their own shortest digits
  }
  if (biased != 0 && fraction != 0) {
    // These digits have 16 or 17 places (c >= 2^52 and 2^q / 10^k >= 1).
    const Decimal s = shortest_normal(fraction | (std::uint64_t{1} << 52), biased - 1075);
    const bool sixteen = s.digits < kPowersOfTen[16];
    return {sixteen ? s.digits * 10 : s.digits, s.exponent + (sixteen ? 15 : 16)};
  }
  return padded(shortest_by_library(magnitude));
}

inline bool is_finite_nonzero(double d) noexcept {
  // Without the sign bit, zero is 0 and infinities and NaNs are the top.
  const std::uint64_t magnitude_bits = std::bit_cast<std::uint64_t>(d) << 1;
  return magnitude_bits - 1 < 0xFFE0000000000000 - 1;
}

// Writes the double at dst (room for kDoubleRoom bytes); returns the length.
std::size_t format_double(double d, char* dst) {
  char* t = dst;
  *t = '-';
  t += std::signbit(d);
  if (!is_finite_nonzero(d)) [[unlikely]] {
    const char* word = std::isnan(d) ? "NaN" : std::isinf(d) ? "Infinity" : "0.0";
    if (std::isnan(d)) t = dst;   // NaN has no sign
    std::size_t n = std::strlen(word);
    std::memcpy(t, word, n);
    return static_cast<std::size_t>(t + n - dst);
  }
  return static_cast<std::size_t>(put_decimal_number(t, padded_digits(d)) - dst);
}

// Writes a, ", " and b, both finite and nonzero, at dst (room for
// 2 * kDoubleRoom bytes); returns the length. Both sets of digits are worked
// out before either is laid out, so the two computations overlap.
std::size_t format_double_pair(double a, double b, char* dst) {
  const Padded a_digits = padded_digits(a);
  const Padded b_digits = padded_digits(b);
  char* t = dst;
  *t = '-';
  t = put_decimal_number(t + std::signbit(a), a_digits);
  std::memcpy(t, ", -", 3);
  return static_cast<std::size_t>(put_decimal_number(t + 2 + std::signbit(b), b_digits) - dst);
}

void put_double(Out& out, double d) { out.commit(format_double(d, out.room(kDoubleRoom))); }



// Room for what put_string makes of wtf8, quotes included, counted without
// decoding: each byte from 0x80 up as 3 (a character's escapes take at most
// three bytes per byte of its WTF-8) and every other escaped byte as 6.
// Only bytes that are not WTF-8 (a value built by hand) can need more, and
// the writer grows for those.
std::size_t string_room(std::string_view wtf8) noexcept {
  std::size_t size = wtf8.size() + 2;
  const char* p = wtf8.data();
  const char* end = p + wtf8.size();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  __m128i extra = zero;   // two 64-bit sums
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i high = _mm_cmplt_epi8(v, zero);
    __m128i escaped = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                   _mm_or_si128(_mm_andnot_si128(high, _mm_cmplt_epi8(v, space)), _mm_cmpeq_epi8(v, del)));
    __m128i per_byte = _mm_or_si128(_mm_and_si128(high, _mm_set1_epi8(2)), _mm_and_si128(escaped, _mm_set1_epi8(5)));
    extra = _mm_add_epi64(extra, _mm_sad_epu8(per_byte, zero));
    p += 16;
  }
  std::uint64_t sums[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), extra);
  size += sums[0] + sums[1];
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      size += 2;
    } else if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) {
      size += 5;
    }
  }
  return size;
}

// The longest text a double can take: "-1.2345678901234567e-308" (17
// digits, point, sign, exponent); the positional form is shorter.
constexpr std::size_t kMaxDoubleText = 24;

bool is_container(const Value& v) noexcept { return v.kind() >= Kind::Array; }

// The room put_scalar needs for v, doubles counted at their longest.
inline std::size_t scalar_size(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::Null: return 4;
    case Kind::Bool: return v.as_bool() ? 4 : 5;
    case Kind::Integer: return v.integer_text().size();
    case Kind::Double: return kMaxDoubleText;
    case Kind::String: return string_room(v.as_string());
    default: return 0;
  }
}

// The room write_to needs for value (an array or object), found without
// writing it. Doubles count at their longest: formatting them twice would
// cost more than the room they may leave unused.
std::size_t written_size(const Value& value) {
  std::vector<const Value*> pending{&value};   // containers only
  std::size_t size = 0;
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (v->kind() == Kind::Array) {
      const Array& a = ValueAccess::array(*v);
      size += a.empty() ? 2 : 2 * a.size();   // brackets and ", " between
      for (const Value& e : a) {
        if (is_container(e)) {
          pending.push_back(&e);
        } else {
          size += scalar_size(e);
        }
      }
    } else {
      const Object& m = ValueAccess::object(*v);
      size += m.empty() ? 2 : 4 * m.size();   // braces, ": " and ", " between
      for (const auto& [name, e] : m) {
        size += string_room(name);
        if (is_container(e)) {
          pending.push_back(&e);
        } else {
          size += scalar_size(e);
        }
      }
    }
  }
  return size;
}

inline void put_scalar(Out& o, const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      o.put("null", 4);
      break;
    case Kind::Bool:
      if (v.as_bool()) {
        o.put("true", 4);
      } else {
        o.put("false", 5);
      }
      break;
    case Kind::Integer: {
      std::string_view t = v.integer_text();
      o.put(t.data(), t.size());
      break;
    }
    case Kind::Double:
      put_double(o, ValueAccess::number(v));
      break;
    case Kind::String:
      put_string(o, v.as_string());
      break;
    default:
      break;
  }
}

// An open array or object: the elements or members still to write.
struct Frame {
  explicit Frame(const Array& a) noexcept : element(a.data()), element_end(a.data() + a.size()) {}
  explicit Frame(const Object& o) noexcept : is_object(true), member(o.begin()), member_end(o.end()) {}

  bool is_object = false;
  const Value* element = nullptr;
  const Value* element_end = nullptr;
  const Object::Member* member = nullptr;
  const Object::Member* member_end = nullptr;

  bool more() const noexcept { return is_object ? member != member_end : element != element_end; }
};

}  // namespace


void write_string_to(std::string_view wtf8, std::string& out) {
  AppendSink sink(out);
  put_string(sink, wtf8);
  sink.finish();
}

void write_string_content_to(std::string_view wtf8, std::string& out) {
  AppendSink sink(out);
  put_string_content(sink, wtf8);
  sink.finish();
}

void write_html_string_content_to(std::string_view wtf8, std::string& out) {
  AppendSink sink(out);
  put_string_content<true>(sink, wtf8);
  sink.finish();
}

void write_double_to(double d, std::string& out) {
  Out o(out);
  put_double(o, d);
}

void write_to(const Value& value, std::string& out) {
  Out o(out);
  if (!is_container(value)) {
    put_scalar(o, value);
    return;
  }
  // Containers are measured first so the text is allocated once; a lone
  // scalar is small enough to go without.
  o.expect(written_size(value));
  std::vector<Frame> stack;
  const Value* open = &value;
  for (;;) {
    if (open != nullptr) {
      if (open->kind() == Kind::Array) {
        o.put('[');
        stack.emplace_back(ValueAccess::array(*open));
      } else {
        o.put('{');
        stack.emplace_back(ValueAccess::object(*open));
      }
      open = nullptr;
    }
    // Scalars are written in this loop; a nested container is opened above
    // and its parent resumed when it closes.
    Frame& f = stack.back();
    if (!f.is_object) {
      while (f.element != f.element_end) {
        const Value& e = *f.element++;
        if (e.kind() == Kind::Double && f.element != f.element_end && f.element->kind() == Kind::Double &&
            is_finite_nonzero(ValueAccess::number(e)) && is_finite_nonzero(ValueAccess::number(*f.element))) {
          // Coordinates and other number-heavy data come in runs of doubles.
          const Value& next = *f.element++;
          o.commit(format_double_pair(ValueAccess::number(e), ValueAccess::number(next), o.room(2 * kDoubleRoom)));
          if (f.element != f.element_end) o.put(", ", 2);
          continue;
        }
        if (is_container(e)) {
          open = &e;
          break;
        }
        put_scalar(o, e);
        if (f.element != f.element_end) o.put(", ", 2);
      }
      if (open != nullptr) continue;
      o.put(']');
    } else {
      while (f.member != f.member_end) {
        const auto& [name, e] = *f.member++;
        put_string(o, name);
        o.put(": ", 2);
        if (is_container(e)) {
          open = &e;
          break;
        }
        put_scalar(o, e);
        if (f.member != f.member_end) o.put(", ", 2);
      }
      if (open != nullptr) continue;
      o.put('}');
    }
    stack.pop_back();
    if (stack.empty()) return;
    if (stack.back().more()) o.put(", ", 2);
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(value, out);
  return out;
}

}  // namespace json
