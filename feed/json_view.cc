#include "feed/json_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/reader.h"
#include "json/writer.h"
#include "text/u_escape.h"
#include "text/wtf8.h"

namespace feed::detail {
namespace {

// Deeper documents go to the reader, which has its own limit.
constexpr std::size_t kCheckedDepth = 1024;
// Longer integers go to the reader, which keeps up to its own limit.
constexpr std::size_t kCheckedIntegerDigits = 4000;

constexpr bool is_ws(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

const char* skip_ws(const char* p, const char* end) noexcept {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

std::uint64_t load8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

constexpr std::uint64_t has_zero_byte(std::uint64_t w) noexcept { return (w - kOnes) & ~w & kHighs; }
constexpr std::uint64_t has_byte(std::uint64_t w, unsigned char b) noexcept { return has_zero_byte(w ^ (kOnes * b)); }

// A word of string content that needs no attention: no quote, backslash,
// control character or non-ASCII byte.
constexpr bool plain_word(std::uint64_t w) noexcept {
  return ((w & kHighs) | has_byte(w, '"') | has_byte(w, '\\') | ((w - kOnes * 0x20) & ~w & kHighs)) == 0;
}

// Past the closing quote of a string in checked text; p is after the
// opening quote.
const char* skip_string_body(const char* p, const char* end) noexcept {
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
    while (end - p >= 8) {
      std::uint64_t w = load8(p);
      if (has_byte(w, '"') | has_byte(w, '\\')) break;
      p += 8;
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    p += 2;   // an escape: its second character can't end the string
  }
}

// Past one value of checked text starting at p.
const char* skip_value(const char* p, const char* end) noexcept {
  if (*p == '"') return skip_string_body(p + 1, end);
  if (*p == '{' || *p == '[') {
    std::size_t depth = 0;
    while (p < end) {
      char c = *p;
      if (c == '"') {
        p = skip_string_body(p + 1, end);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return end;
  }
  while (p < end && !is_ws(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
  return p;
}

json::Kind kind_of(std::string_view text) noexcept {
  switch (text.front()) {
    case '"': return json::Kind::String;
    case '{': return json::Kind::Object;
    case '[': return json::Kind::Array;
    case 't':
    case 'f': return json::Kind::Bool;
    case 'n': return json::Kind::Null;
    case 'N':
    case 'I': return json::Kind::Double;
    default: break;
  }
  for (char c : text) {
    if (c == '.' || c == 'e' || c == 'E' || c == 'I') return json::Kind::Double;
  }
  return json::Kind::Integer;
}

View make_view(const char* begin, const char* end, const DocumentIndex* index = nullptr) {
  return View::of_text(std::string_view(begin, end - begin), index);
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {   // lone surrogates too: the WTF-8 form
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char32_t read_hex4(const char* p) noexcept {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v * 16 + static_cast<char32_t>(hex_value(p[i]));
  return v;
}

// Decodes the content of a checked string (between its quotes).
void decode_string(std::string_view body, std::string& out) {
  out.clear();
  const char* p = body.data();
  const char* end = p + body.size();
  while (p < end) {
    const char* bs = static_cast<const char*>(std::memchr(p, '\\', end - p));
    if (bs == nullptr) {
      out.append(p, end);
      return;
    }
    out.append(p, bs);
    p = bs + 1;
    char e = *p++;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t c = read_hex4(p);
        p += 4;
        if (c >= 0xD800 && c <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          char32_t low = read_hex4(p + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        append_utf8(c, out);
        break;
      }
      default: out += e; break;   // '"', '\\', '/'
    }
  }
}

bool equals_name(std::string_view written, std::string_view name) {
  // Decoding never lengthens a name and shortens every one with an escape,
  // so most names are told apart by their length alone.
  if (written.size() < name.size()) return false;
  if (written.size() == name.size()) return written == name && written.find('\\') == std::string_view::npos;
  if (written.find('\\') == std::string_view::npos) return false;
  std::string decoded;
  decode_string(written, decoded);
  return decoded == name;
}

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
constexpr LeadTable kLeadBytes;
// The top two bits of a sequence's third and fourth bytes, by its length,
// as they stand in bits 16..31 of the word built from its bytes.
constexpr std::uint32_t kTailMask[5] = {0, 0, 0, 0x00C00000u, 0xC0C00000u};
constexpr std::uint32_t kTailBits[5] = {0, 0, 0, 0x00800000u, 0x80800000u};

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

// Steps over well-formed three-byte characters at p five at a time, as
// far as that goes; returns where it stopped.
const char* skip_three_byte_run(const char* p, const char* end) noexcept {
  while (end - p >= 16 && (static_cast<unsigned char>(*p) & 0xF0) == 0xE0 && five_three_byte_characters(p)) p += 15;
  return p;
}

// Checks one string whose opening quote is at p; returns past the closing
// quote, or nullptr.
// Sets escaped when the string holds an escape.
const char* check_string(const char* p, const char* end, bool& escaped) noexcept {
  ++p;
  for (;;) {
#if defined(__SSE2__)
    // Signed comparison: bytes from 0x80 up count as below 0x20 too.
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    while (end - p >= 8 && plain_word(load8(p))) p += 8;
    if (p >= end) return nullptr;
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20) return nullptr;
    if (c == '\\') {
      escaped = true;
      if (end - p < 2) return nullptr;
      char e = p[1];
      if (e == 'u') {
        if (end - p < 6) return nullptr;
        for (int i = 2; i < 6; ++i) {
          if (hex_value(p[i]) < 0) return nullptr;
        }
        p += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p += 2;
      } else {
        return nullptr;
      }
    } else if (c < 0x80) {
      ++p;
    } else {
      // Text in other scripts comes in runs: stay here while it lasts.
      do {
        p = skip_three_byte_run(p, end);
        if (p >= end || static_cast<unsigned char>(*p) < 0x80) break;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        std::size_t n;
        if (end - p >= 4) {
          // One table look-up and two tests per character, whatever its length.
          const LeadByte lead = kLeadBytes.lead[u[0]];
          const std::uint32_t tail = static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
          n = lead.length;
          bool ok = n != 0 && static_cast<unsigned char>(u[1] - lead.low) <= lead.span &&
                    (tail & kTailMask[n]) == kTailBits[n];
          if (!ok) return nullptr;
        } else {
          n = utf8_sequence(u, reinterpret_cast<const unsigned char*>(end));
          if (n == 0) return nullptr;
        }
        p += n;
      } while (p < end && static_cast<unsigned char>(*p) >= 0x80);
    }
  }
}

bool starts_with(const char* p, const char* end, std::string_view word) noexcept {
  return static_cast<std::size_t>(end - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
}

// Checks one number or bare word at p; returns past it, or nullptr.
const char* check_scalar(const char* p, const char* end) noexcept {
  std::string_view word;
  switch (*p) {
    case 't': word = "true"; break;
    case 'f': word = "false"; break;
    case 'n': word = "null"; break;
    case 'N': word = "NaN"; break;
    case 'I': word = "Infinity"; break;
    case '-': word = "-Infinity"; break;
    default: break;
  }
  if (!word.empty() && starts_with(p, end, word)) return p + word.size();
  const char* q = p;
  if (q < end && *q == '-') ++q;
  const char* digits = q;
  if (q >= end || !is_digit(*q)) return nullptr;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end && is_digit(*q)) ++q;
  }
  bool whole = true;
  if (q < end && *q == '.') {
    whole = false;
    ++q;
    if (q >= end || !is_digit(*q)) return nullptr;
    while (q < end && is_digit(*q)) ++q;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    whole = false;
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q >= end || !is_digit(*q)) return nullptr;
    while (q < end && is_digit(*q)) ++q;
  }
  if (whole && static_cast<std::size_t>(q - digits) > kCheckedIntegerDigits) return nullptr;
  return q;
}

}  // namespace

namespace {

// The bytes of a string written as they stand: printable ASCII but '"' and
// '\\'. Returns the first other byte at or after p.
const char* skip_plain_ascii(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparison: bytes from 0x80 up count as below 0x20 too.
    __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                   _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
    int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) return p;
    ++p;
  }
  return p;
}

// Writes the escapes of the bytes from p on that are not written as they
// stand, at most until b_end - 12; returns how far it got in both.
std::pair<const char*, char*> put_escapes(const char* p, const char* end, char* b, char* b_end) noexcept {
  while (p < end && b_end - b >= 12) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    unsigned char c = u[0];
    if (c >= 0x80) {
      // Most such text is three-byte characters (U+0800..U+FFFF).
      if ((c & 0xF0) == 0xE0 && end - p >= 16 && b_end - b >= 30 + 12 && five_three_byte_characters(p)) {
        for (int i = 0; i < 5; ++i, p += 3, b += 6) {
          u = reinterpret_cast<const unsigned char*>(p);
          text::write_u_escape(b, ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu));
        }
        continue;
      }
      if (end - p >= 3 && (c & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80 &&
          (c != 0xE0 || u[1] >= 0xA0)) {
        text::write_u_escape(b, ((c & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu));
        b += 6;
        p += 3;
        continue;
      }
      std::uint32_t cp = 0;
      std::size_t n = text::decode_wtf8(u, static_cast<std::size_t>(end - p), cp);
      if (n == 0) {
        // Not WTF-8: the byte stands as the replacement character.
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

}  // namespace

void append_json_string(std::string_view s, std::string& out) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  char escapes[384];
  while (p < end) {
    const char* plain = p;
    p = skip_plain_ascii(p, end);
    out.append(plain, p);
    if (p == end) break;
    char* b;
    std::tie(p, b) = put_escapes(p, end, escapes, escapes + sizeof escapes);
    out.append(escapes, b);
  }
  out += '"';
}

View View::of_text(std::string_view text, const DocumentIndex* index) { return View(text, kind_of(text), index); }

const DocumentIndex::Object* DocumentIndex::object_at(const char* p, std::uint32_t from) const noexcept {
  if (base_ == nullptr || p < base_) return nullptr;
  auto at = static_cast<std::uint64_t>(p - base_);
  // The object sought is mostly a few entries on (a post's author, the
  // next post of a list); past those, search.
  const Object* const end = objects_.data() + objects_.size();
  const Object* it = objects_.data() + std::min<std::size_t>(from, objects_.size());
  for (int steps = 0; steps < 8 && it != end && it->open < at; ++steps) ++it;
  if (it != end && it->open < at) {
    it = std::lower_bound(it, end, at, [](const Object& o, std::uint64_t offset) { return o.open < offset; });
  }
  return it != end && it->open == at ? it : nullptr;
}

void DocumentIndex::release() noexcept {
  base_ = nullptr;
  objects_.release();
  members_.release();
}

bool View::is_empty() const {
  if (!present_) return false;
  if (tree_ != nullptr) return tree_->is_empty();
  switch (kind_) {
    case json::Kind::Null: return true;
    case json::Kind::Bool: return text_ == "false";
    case json::Kind::Integer: return text_.find_first_not_of("-0") == std::string_view::npos;
    case json::Kind::String: return text_.size() == 2;
    case json::Kind::Array:
    case json::Kind::Object: return *skip_ws(text_.data() + 1, text_.data() + text_.size()) == text_.back();
    case json::Kind::Double: break;
  }
  return value().is_empty();
}

json::Value View::value() const {
  if (!present_) return json::Value();
  if (tree_ != nullptr) return *tree_;
  switch (kind_) {
    case json::Kind::Null: return json::Value();
    case json::Kind::Bool: return json::Value(text_ == "true");
    case json::Kind::Integer: return json::Value::integer_from_text(text_);
    case json::Kind::String: {
      std::string s;
      decode_string(text_.substr(1, text_.size() - 2), s);
      return json::Value(std::move(s));
    }
    default: return json::parse(text_);
  }
}

std::string_view View::string(std::string& scratch) const {
  if (tree_ != nullptr) return tree_->as_string();
  std::string_view body = text_.substr(1, text_.size() - 2);
  if (unescaped_ || body.find('\\') == std::string_view::npos) return body;
  decode_string(body, scratch);
  return scratch;
}

void View::append_text_form(std::string& out) const {
  if (kind_ == json::Kind::String) {
    std::string scratch;
    out += string(scratch);
    return;
  }
  if (kind_ == json::Kind::Integer) {
    std::string_view digits = tree_ != nullptr ? tree_->integer_text() : text_;
    out += digits == "-0" ? std::string_view("0") : digits;
    return;
  }
  if (tree_ == nullptr && (kind_ == json::Kind::Null || kind_ == json::Kind::Bool)) {
    out += text_;
    return;
  }
  json::write_to(value(), out);
}

void View::append_json(std::string& out) const {
  if (tree_ != nullptr) {
    json::write_to(*tree_, out);
    return;
  }
  switch (present_ ? kind_ : json::Kind::Null) {
    case json::Kind::Null:
      out += present_ ? text_ : std::string_view("null");
      return;
    case json::Kind::Bool:
      out += text_;
      return;
    case json::Kind::Integer:
      out += text_ == "-0" ? std::string_view("0") : text_;
      return;
    case json::Kind::String: {
      std::string scratch;
      append_json_string(string(scratch), out);
      return;
    }
    default:
      json::write_to(value(), out);
      return;
  }
}

View View::first_element() const {
  if (tree_ != nullptr) {
    const json::Array& a = tree_->as_array();
    return a.empty() ? View() : View(a.front());
  }
  const char* end = text_.data() + text_.size() - 1;
  const char* p = skip_ws(text_.data() + 1, end);
  if (p >= end) return View();
  if (*p == '{' && index_ != nullptr) {
    if (const DocumentIndex::Object* o = index_->object_at(p, first_object_)) {
      View v(std::string_view(p, index_->base_ + o->close - p), json::Kind::Object, index_);
      v.first_object_ = static_cast<std::uint32_t>(o - index_->objects_.data());
      return v;
    }
  }
  View v = make_view(p, skip_value(p, end), index_);
  v.first_object_ = first_object_;
  return v;
}

void Members::reset(const View& object) {
  tree_ = nullptr;
  index_ = nullptr;
  count_ = 0;
  overflow_.clear();
  if (!object.is(json::Kind::Object)) return;
  if (object.tree_ != nullptr) {
    tree_ = &object.tree_->as_object();
    return;
  }
  if (object.index_ != nullptr) {
    if (const DocumentIndex::Object* o = object.index_->object_at(object.text_.data(), object.first_object_)) {
      take(*object.index_, *o);
      return;
    }
  }
  scan(object.text_.data(), object.text_.data() + object.text_.size());
}

const char* Members::scan(const char* p, const char* end) {
  p = skip_ws(p + 1, end);
  while (*p != '}') {
    const char* name_end = skip_string_body(p + 1, end);
    std::string_view name(p + 1, name_end - 1 - (p + 1));
    p = skip_ws(skip_ws(name_end, end) + 1, end);   // past ':'
    const char* q = skip_value(p, end);
    add(name, make_view(p, q));
    p = skip_ws(q, end);
    if (*p == ',') p = skip_ws(p + 1, end);
  }
  return p + 1;
}

void Members::take(const DocumentIndex& index, const DocumentIndex::Object& object) {
  index_ = &index;
  indexed_ = index.members_.data() + object.first;
  count_ = object.count;
  slot_ = static_cast<std::uint32_t>(&object - index.objects_.data());
}

ElementWalk::ElementWalk(const View& array) {
  if (array.tree_ != nullptr) {
    tree_ = &array.tree_->as_array();
    return;
  }
  document_ = array.index_;
  next_object_ = array.first_object_;
  end_ = array.text_.data() + array.text_.size() - 1;
  p_ = skip_ws(array.text_.data() + 1, end_);
}

bool ElementWalk::next() {
  if (tree_ != nullptr) {
    if (index_ >= tree_->size()) return false;
    element_ = View((*tree_)[index_++]);
    members_.reset(element_);
    return true;
  }
  members_.reset(View());
  if (p_ >= end_) return false;
  const char* q;
  if (*p_ == '{') {
    const DocumentIndex::Object* o = document_ != nullptr ? document_->object_at(p_, next_object_) : nullptr;
    if (o != nullptr) {
      members_.take(*document_, *o);
      q = document_->base_ + o->close;
    } else {
      q = members_.scan(p_, end_);
    }
    element_ = View(std::string_view(p_, q - p_), json::Kind::Object, document_);
    if (o != nullptr) {
      element_.first_object_ = members_.slot_;
      next_object_ = members_.slot_ + 1;
    }
  } else {
    q = skip_value(p_, end_);
    element_ = make_view(p_, q, document_);
  }
  p_ = skip_ws(q, end_);
  if (p_ < end_ && *p_ == ',') p_ = skip_ws(p_ + 1, end_);
  return true;
}

View Members::find(std::string_view name) const {
  if (tree_ != nullptr) {
    const json::Value* v = tree_->find(name);
    return v != nullptr ? View(*v) : View();
  }
  if (index_ != nullptr) {
    const char* base = index_->base_;
    for (std::size_t i = count_; i-- > 0;) {
      const DocumentIndex::Member& m = indexed_[i];
      const char* written = base + m.name;
      bool same;
      if ((m.name_size & DocumentIndex::kEscaped) != 0) {
        same = equals_name(std::string_view(written, m.name_size & ~DocumentIndex::kEscaped), name);
      } else {
        same = std::string_view(written, m.name_size) == name;
      }
      if (same) {
        View v = make_view(base + m.value, base + (m.value_end & ~DocumentIndex::kEscaped), index_);
        v.first_object_ = slot_ + 1;
        v.unescaped_ = (m.value_end & DocumentIndex::kEscaped) == 0;
        return v;
      }
    }
    return View();
  }
  for (auto it = overflow_.rbegin(); it != overflow_.rend(); ++it) {
    if (equals_name(it->name, name)) return it->value;
  }
  for (std::size_t i = count_; i-- > 0;) {
    if (equals_name(inline_[i].member.name, name)) return inline_[i].member.value;
  }
  return View();
}

void Members::add(std::string_view name, const View& value) {
  if (count_ < kInline) {
    inline_[count_++].member = {name, value};
  } else {
    overflow_.push_back({name, value});
  }
}

namespace {

// check_document(), noting objects and members there unless they are null.
template <class ObjectList, class MemberList>
bool check(std::string_view bytes, ObjectList* objects, MemberList* members) {
  const bool indexing = objects != nullptr;
  const char* const begin = bytes.data();
  const char* p = begin;
  const char* end = p + bytes.size();
  auto offset = [begin](const char* at) { return static_cast<std::uint32_t>(at - begin); };
  // An open container. For an object being indexed, also its entry and the
  // member whose value is being checked.
  struct Open {
    bool object;
    std::uint32_t slot;           // in *objects
    std::size_t pending_from;     // its members so far, in pending
    DocumentIndex::Member member;
  };
  // The open containers, innermost last.
  class Stack {
   public:
    bool empty() const noexcept { return size_ == 0; }
    bool full() const noexcept { return size_ == kCheckedDepth; }
    Open& push_back(bool object) noexcept {
      open_[size_].object = object;
      return open_[size_++];
    }
    void pop_back() noexcept { --size_; }
    Open& back() noexcept { return open_[size_ - 1]; }

   private:
    Open open_[kCheckedDepth];
    std::size_t size_ = 0;
  } open;
  // The members of the open objects, innermost last: an object's members
  // move to *members together when it closes.
  std::vector<DocumentIndex::Member> pending;
  // The string value just checked holds an escape.
  bool value_escaped = false;

  // A member's name and colon at p; the member's value follows.
  auto read_name = [&]() {
    const char* name = p;
    bool escaped = false;
    if (p >= end || *p != '"' || (p = check_string(p, end, escaped)) == nullptr) return false;
    const char* name_end = p - 1;
    p = skip_ws(p, end);
    if (p >= end || *p != ':') return false;
    p = skip_ws(p + 1, end);
    if (indexing) {
      DocumentIndex::Member& m = open.back().member;
      m.name = offset(name + 1);
      m.name_size = offset(name_end) - m.name;
      if (escaped) m.name_size |= DocumentIndex::kEscaped;
      m.value = offset(p);
    }
    return true;
  };
  auto open_object = [&](Open& o) {
    if (!indexing) return;
    o.slot = static_cast<std::uint32_t>(objects->size());
    o.pending_from = pending.size();
    objects->push_back({offset(p), 0, 0, 0});
  };
  // The object o closes with the "}" at p.
  auto close_object = [&](const Open& o) {
    if (!indexing) return;
    DocumentIndex::Object& entry = objects->data()[o.slot];
    entry.close = offset(p + 1);
    entry.first = static_cast<std::uint32_t>(members->size());
    entry.count = static_cast<std::uint32_t>(pending.size() - o.pending_from);
    members->append(pending.data() + o.pending_from, pending.data() + pending.size());
    pending.resize(o.pending_from);
  };

  p = skip_ws(p, end);
  for (;;) {
    // A value starts at p.
    if (p >= end) return false;
    if (*p == '{' || *p == '[') {
      if (open.full()) return false;
      bool object = *p == '{';
      Open& o = open.push_back(object);
      if (object) open_object(o);
      p = skip_ws(p + 1, end);
      if (p < end && *p == (object ? '}' : ']')) {
        if (object) close_object(o);
        open.pop_back();
        ++p;
      } else {
        if (object && !read_name()) return false;
        continue;
      }
    } else if (*p == '"') {
      if ((p = check_string(p, end, value_escaped)) == nullptr) return false;
    } else {
      if ((p = check_scalar(p, end)) == nullptr) return false;
    }
    // A value ended at p: close containers until another value follows.
    for (;;) {
      if (indexing && !open.empty() && open.back().object) {
        DocumentIndex::Member m = open.back().member;
        m.value_end = offset(p) | (value_escaped ? DocumentIndex::kEscaped : 0);
        pending.push_back(m);
      }
      value_escaped = false;
      p = skip_ws(p, end);
      if (open.empty()) return p == end;
      if (p >= end) return false;
      Open& o = open.back();
      if (*p == (o.object ? '}' : ']')) {
        if (o.object) close_object(o);
        open.pop_back();
        ++p;
        continue;
      }
      if (*p != ',') return false;
      p = skip_ws(p + 1, end);
      if (o.object && !read_name()) return false;
      break;
    }
  }
}

}  // namespace

bool check_document(std::string_view bytes, DocumentIndex* index) {
  if (index == nullptr || bytes.size() > DocumentIndex::kMaxIndexed) {
    if (index != nullptr) index->release();
    return check<decltype(index->objects_), decltype(index->members_)>(bytes, nullptr, nullptr);
  }
  index->release();
  if (!check(bytes, &index->objects_, &index->members_)) {
    index->release();
    return false;
  }
  index->base_ = bytes.data();
  return true;
}

bool is_utf8(std::string_view bytes) noexcept {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = utf8_sequence(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

View document_root(std::string_view checked, const DocumentIndex* index) {
  const char* p = skip_ws(checked.data(), checked.data() + checked.size());
  const char* end = checked.data() + checked.size();
  while (end > p && is_ws(end[-1])) --end;
  return make_view(p, end, index != nullptr && index->indexed() ? index : nullptr);
}

}  // namespace feed::detail
