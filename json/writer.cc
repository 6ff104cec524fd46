#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  char b[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out.append(b, 6);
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

// Decodes one WTF-8 sequence at p (first byte from 0x80 up). Returns its
// length, or 0 when the bytes are not WTF-8.
std::size_t decode(const unsigned char* p, std::size_t left, std::uint32_t& cp) noexcept {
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

}  // namespace

void write_string_to(std::string_view wtf8, std::string& out) {
  out += '"';
  const char* p = wtf8.data();
  const char* end = p + wtf8.size();
  for (;;) {
    const char* run = p;
    p = scan_plain(p, end);
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      default:
        if (c < 0x80) {
          append_u_escape(out, c);
          break;
        }
        std::uint32_t cp = 0;
        std::size_t n = decode(reinterpret_cast<const unsigned char*>(p), static_cast<std::size_t>(end - p), cp);
        if (n == 0) {
          // Not WTF-8 (a value built by hand from arbitrary bytes): each
          // such byte stands as the replacement character.
          append_u_escape(out, 0xFFFD);
          ++p;
          continue;
        }
        if (cp >= 0x10000) {
          cp -= 0x10000;
          append_u_escape(out, 0xD800 + (cp >> 10));
          append_u_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
          append_u_escape(out, cp);
        }
        p += n;
        continue;
    }
    ++p;
  }
  out += '"';
}

void write_double_to(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  // buf holds [-]D[.DDD]e(+|-)XX in the shortest digits.
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    out.append(buf, end);
    return;
  }
  char digits[20];
  std::size_t n = 0;
  const char* q = buf;
  if (*q == '-') {
    out += '-';
    ++q;
  }
  for (; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  char text[48];
  std::size_t t = 0;
  if (exponent >= 0) {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    for (std::size_t i = 0; i < whole; ++i) text[t++] = i < n ? digits[i] : '0';
    text[t++] = '.';
    if (n > whole) {
      for (std::size_t i = whole; i < n; ++i) text[t++] = digits[i];
    } else {
      text[t++] = '0';
    }
  } else {
    text[t++] = '0';
    text[t++] = '.';
    for (int i = -1; i > exponent; --i) text[t++] = '0';
    for (std::size_t i = 0; i < n; ++i) text[t++] = digits[i];
  }
  out.append(text, t);
}

void write_to(const Value& value, std::string& out) {
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  std::vector<Frame> stack;
  const Value* v = &value;
  for (;;) {
    switch (v->kind()) {
      case Kind::Null:
        out.append("null", 4);
        break;
      case Kind::Bool:
        if (v->as_bool()) {
          out.append("true", 4);
        } else {
          out.append("false", 5);
        }
        break;
      case Kind::Integer:
        out.append(v->integer_text());
        break;
      case Kind::Double:
        write_double_to(v->as_double(), out);
        break;
      case Kind::String:
        write_string_to(v->as_string(), out);
        break;
      case Kind::Array: {
        const Array& a = v->as_array();
        if (a.empty()) {
          out.append("[]", 2);
          break;
        }
        out += '[';
        stack.push_back({v, 0});
        v = &a[0];
        continue;
      }
      case Kind::Object: {
        const auto& m = v->as_object().members();
        if (m.empty()) {
          out.append("{}", 2);
          break;
        }
        out += '{';
        stack.push_back({v, 0});
        write_string_to(m[0].first, out);
        out.append(": ", 2);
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
          out.append(", ", 2);
          v = &a[f.index];
          break;
        }
        out += ']';
      } else {
        const auto& m = f.container->as_object().members();
        if (f.index < m.size()) {
          out.append(", ", 2);
          write_string_to(m[f.index].first, out);
          out.append(": ", 2);
          v = &m[f.index].second;
          break;
        }
        out += '}';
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
