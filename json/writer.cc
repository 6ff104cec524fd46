#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/wtf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends to a string through a raw pointer: the string grows in large
// steps and is cut back to the written length at the end.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), start_(s.size()), pos_(s.size()) {}
  ~Out() { s_.resize(pos_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for n more bytes at the returned pointer; commit() what was used.
  char* room(std::size_t n) {
    if (s_.size() - pos_ < n) [[unlikely]]
      grow(n);
    return s_.data() + pos_;
  }
  void commit(std::size_t n) noexcept { pos_ += n; }
  // Makes room for n more bytes at once, when the caller knows how much is
  // coming: one allocation instead of a series of growing ones.
  void expect(std::size_t n) {
    if (s_.size() - pos_ < n) s_.resize(pos_ + n);
  }
  void put(const char* p, std::size_t n) {
    std::memcpy(room(n), p, n);
    pos_ += n;
  }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }

 private:
  // The slack grows with what this writer has written, not with what the
  // string held before: appending a small value to a large buffer must not
  // cost in proportion to the buffer.
  [[gnu::noinline]] void grow(std::size_t n) { s_.resize(pos_ + n + (pos_ - start_) + 64); }

  std::string& s_;
  std::size_t start_;
  std::size_t pos_;
};

// Each byte's two lowercase hex digits.
struct HexPairs {
  char pair[256][2];
  constexpr HexPairs() : pair() {
    for (int i = 0; i < 256; ++i) {
      pair[i][0] = kHex[i >> 4];
      pair[i][1] = kHex[i & 0xF];
    }
  }
};
constexpr HexPairs kHexPairs;

// Writes the six-byte escape of a UTF-16 unit (a backslash, "u", four hex
// digits) at b.
inline void u_escape_at(char* b, std::uint32_t unit) noexcept {
  b[0] = '\\';
  b[1] = 'u';
  std::memcpy(b + 2, kHexPairs.pair[(unit >> 8) & 0xFF], 2);
  std::memcpy(b + 4, kHexPairs.pair[unit & 0xFF], 2);
}

void put_u_escape(Out& out, std::uint32_t unit) {
  u_escape_at(out.room(6), unit);
  out.commit(6);
}

// Steps over the bytes that are written as they are.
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
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) return p;
    ++p;
  }
  return p;
}

void put_string(Out& out, std::string_view wtf8) {
  out.put('"');
  const char* p = wtf8.data();
  const char* end = p + wtf8.size();
  for (;;) {
    const char* run = p;
    p = scan_plain(p, end);
    out.put(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    char short_escape = 0;
    switch (c) {
      case '"':
        short_escape = '"';
        break;
      case '\\':
        short_escape = '\\';
        break;
      case '\n':
        short_escape = 'n';
        break;
      case '\r':
        short_escape = 'r';
        break;
      case '\t':
        short_escape = 't';
        break;
      case '\b':
        short_escape = 'b';
        break;
      case '\f':
        short_escape = 'f';
        break;
      default:
        break;
    }
    if (short_escape != 0) {
      char* b = out.room(2);
      b[0] = '\\';
      b[1] = short_escape;
      out.commit(2);
      ++p;
      continue;
    }
    if (c < 0x80) {
      put_u_escape(out, c);
      ++p;
      continue;
    }
    // Text in other scripts comes in runs: stay here while it lasts.
    do {
      char* b = out.room(12);
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      // Most such text is three-byte characters (U+0800..U+FFFF).
      if (end - p >= 3 && (u[0] & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80 &&
          (u[0] != 0xE0 || u[1] >= 0xA0)) {
        u_escape_at(b, ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu));
        out.commit(6);
        p += 3;
        continue;
      }
      std::uint32_t cp = 0;
      std::size_t n = text::decode_wtf8(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p), cp);
      if (n == 0) {
        // Not WTF-8 (a value built by hand from arbitrary bytes): each such
        // byte stands as the replacement character.
        u_escape_at(b, 0xFFFD);
        out.commit(6);
        ++p;
      } else if (cp >= 0x10000) {
        cp -= 0x10000;
        u_escape_at(b, 0xD800 + (cp >> 10));
        u_escape_at(b + 6, 0xDC00 + (cp & 0x3FF));
        out.commit(12);
        p += n;
      } else {
        u_escape_at(b, cp);
        out.commit(6);
        p += n;
      }
    } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
  }
  out.put('"');
}

// Writes the double at dst (room for 32 bytes); returns the length.
std::size_t format_double(double d, char* dst) {
  if (std::isnan(d)) {
    std::memcpy(dst, "NaN", 3);
    return 3;
  }
  if (std::isinf(d)) {
    if (d < 0) {
      std::memcpy(dst, "-Infinity", 9);
      return 9;
    }
    std::memcpy(dst, "Infinity", 8);
    return 8;
  }
  if (d == 0) {
    if (std::signbit(d)) {
      std::memcpy(dst, "-0.0", 4);
      return 4;
    }
    std::memcpy(dst, "0.0", 3);
    return 3;
  }
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  // buf holds [-]D[.DDD]e(+|-)XX[X] in the shortest digits.
  const char* e = end - 4;
  if (*e != 'e') --e;
  int exponent = 0;
  for (const char* q = e + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
  if (e[1] == '-') exponent = -exponent;
  if (exponent < -4 || exponent >= 16) {
    std::size_t n = static_cast<std::size_t>(end - buf);
    std::memcpy(dst, buf, n);
    return n;
  }
  char* t = dst;
  const char* q = buf;
  if (*q == '-') *t++ = *q++;
  char digits[20];
  std::size_t n = 0;
  for (; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  if (exponent >= 0) {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t i = 0; i < whole; ++i) *t++ = i < n ? digits[i] : '0';
    *t++ = '.';
    if (n > whole) {
      for (std::size_t i = whole; i < n; ++i) *t++ = digits[i];
    } else {
      *t++ = '0';
    }
  } else {
    *t++ = '0';
    *t++ = '.';
    for (int i = -1; i > exponent; --i) *t++ = '0';
    for (std::size_t i = 0; i < n; ++i) *t++ = digits[i];
  }
  return static_cast<std::size_t>(t - dst);
}

void put_double(Out& out, double d) { out.commit(format_double(d, out.room(32))); }


// The length put_string gives wtf8, quotes included.
std::size_t string_size(std::string_view wtf8) noexcept {
  std::size_t size = 2;
  const char* p = wtf8.data();
  const char* end = p + wtf8.size();
  for (;;) {
    const char* run = p;
    p = scan_plain(p, end);
    size += static_cast<std::size_t>(p - run);
    if (p == end) return size;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
      size += 2;
      ++p;
      continue;
    }
    if (c < 0x80) {
      size += 6;
      ++p;
      continue;
    }
    do {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      if (end - p >= 3 && (u[0] & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80 &&
          (u[0] != 0xE0 || u[1] >= 0xA0)) {
        size += 6;
        p += 3;
        continue;
      }
      std::uint32_t cp = 0;
      std::size_t n = text::decode_wtf8(u, static_cast<std::size_t>(end - p), cp);
      if (n == 0) {
        size += 6;
        ++p;
      } else {
        size += cp >= 0x10000 ? 12 : 6;
        p += n;
      }
    } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
  }
}

// The longest text a double can take: "-1.2345678901234567e-308" (17
// digits, point, sign, exponent); the positional form is shorter.
constexpr std::size_t kMaxDoubleText = 24;

// An upper bound of the length write_to gives value, found without writing
// it. Doubles count at their longest: formatting them twice would cost more
// than the room they may leave unused.
std::size_t written_size(const Value& value) {
  std::vector<const Value*> pending{&value};
  std::size_t size = 0;
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case Kind::Null: size += 4; break;
      case Kind::Bool: size += v->as_bool() ? 4 : 5; break;
      case Kind::Integer: size += v->integer_text().size(); break;
      case Kind::Double: size += kMaxDoubleText; break;
      case Kind::String: size += string_size(v->as_string()); break;
      case Kind::Array: {
        const Array& a = v->as_array();
        size += a.empty() ? 2 : 2 * a.size();   // brackets and ", " between
        for (const Value& e : a) pending.push_back(&e);
        break;
      }
      case Kind::Object: {
        const auto& m = v->as_object().members();
        size += m.empty() ? 2 : 4 * m.size();   // braces, ": " and ", " between
        for (const auto& [name, e] : m) {
          size += string_size(name);
          pending.push_back(&e);
        }
        break;
      }
    }
  }
  return size;
}

}  // namespace

void write_string_to(std::string_view wtf8, std::string& out) {
  Out o(out);
  put_string(o, wtf8);
}

void write_double_to(double d, std::string& out) {
  Out o(out);
  put_double(o, d);
}

void write_to(const Value& value, std::string& out) {
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  std::vector<Frame> stack;
  Out o(out);
  // Containers are measured first so the text is allocated once; a lone
  // scalar is small enough to go without.
  if (value.is_array() || value.is_object()) o.expect(written_size(value));
  const Value* v = &value;
  for (;;) {
    switch (v->kind()) {
      case Kind::Null:
        o.put("null", 4);
        break;
      case Kind::Bool:
        if (v->as_bool()) {
          o.put("true", 4);
        } else {
          o.put("false", 5);
        }
        break;
      case Kind::Integer: {
        std::string_view t = v->integer_text();
        o.put(t.data(), t.size());
        break;
      }
      case Kind::Double:
        put_double(o, v->as_double());
        break;
      case Kind::String:
        put_string(o, v->as_string());
        break;
      case Kind::Array: {
        const Array& a = v->as_array();
        if (a.empty()) {
          o.put("[]", 2);
          break;
        }
        o.put('[');
        stack.push_back({v, 0});
        v = &a[0];
        continue;
      }
      case Kind::Object: {
        const auto& m = v->as_object().members();
        if (m.empty()) {
          o.put("{}", 2);
          break;
        }
        o.put('{');
        stack.push_back({v, 0});
        put_string(o, m[0].first);
        o.put(": ", 2);
        v = &m[0].second;
        continue;
      }
    }
    // A value is complete: move to the next one, closing containers.
    for (;;) {
      if (stack.empty()) return;
      Frame& f = stack.back();
      ++f.index;
      if (f.container->is_array()) {
        const Array& a = f.container->as_array();
        if (f.index < a.size()) {
          o.put(", ", 2);
          v = &a[f.index];
          break;
        }
        o.put(']');
      } else {
        const auto& m = f.container->as_object().members();
        if (f.index < m.size()) {
          o.put(", ", 2);
          put_string(o, m[f.index].first);
          o.put(": ", 2);
          v = &m[f.index].second;
          break;
        }
        o.put('}');
      }
      stack.pop_back();
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write_to(value, out);
  return out;
}

}  // namespace json
