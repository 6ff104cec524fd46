#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

ParseError::ParseError(std::size_t offset, const std::string& reason)
    : std::runtime_error(reason + " at byte " + std::to_string(offset)), offset_(offset), reason_(reason) {}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (the caller checked they are in bounds), or -1.
int hex4(const char* p) noexcept {
  int a = hex_value(p[0]), b = hex_value(p[1]), c = hex_value(p[2]), d = hex_value(p[3]);
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

void append_code_point(std::string& out, std::uint32_t cp) {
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
    // Lone surrogates take this three-byte form too (WTF-8).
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

// The messages below name these limits.
static_assert(kMaxDepth == 10000 && kMaxIntegerDigits == 4300);

class Reader {
 public:
  // One reader per thread keeps its work buffers from one document to the
  // next; start() forgets whatever an earlier, refused document left.
  void start(std::string_view in) {
    begin_ = p_ = in.data();
    end_ = in.data() + in.size();
    frames_.clear();
    values_.clear();
    keys_.clear();
    escaped_names_.clear();
  }

  // Drops what a refused document left behind and gives back buffers that
  // an unusually large document grew.
  void finish() {
    frames_.clear();
    values_.clear();
    keys_.clear();
    escaped_names_.clear();
    constexpr std::size_t kKeep = 1 << 14;
    if (values_.capacity() > kKeep) std::vector<Value>().swap(values_);
    if (keys_.capacity() > kKeep) std::vector<Name>().swap(keys_);
    if (frames_.capacity() > kKeep) std::vector<Frame>().swap(frames_);
    if (escaped_names_.capacity() > kKeep) std::string().swap(escaped_names_);
    if (scratch_.capacity() > kKeep) std::string().swap(scratch_);
    if (table_.capacity() > kKeep) std::vector<std::uint32_t>().swap(table_);
  }

  Value run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) fail(p_, "byte-order mark before the document");
    for (;;) {
      if (!begin_value()) continue;
      if (end_value()) break;
    }
    return std::move(values_.back());
  }

 private:
  struct Frame {
    std::size_t values_start;
    std::size_t keys_start;
    std::size_t escaped_names_start;
    bool object;
  };

  [[noreturn]] void fail(const char* at, const char* reason) const {
    throw ParseError(static_cast<std::size_t>(at - begin_), reason);
  }

  void skip_space() noexcept {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    // The single blank after ':' or ',' in most indented documents.
    if (end_ - p_ >= 2 && *p_ == ' ' && static_cast<unsigned char>(p_[1]) > ' ') {
      ++p_;
      return;
    }
#if defined(__SSE2__)
    // Indented documents have long runs of blanks.
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFFu;
      if (other != 0) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Reads a value at p_. Returns true when a whole value was pushed onto
  // values_, false when a non-empty container was opened (its first value,
  // and for an object its first name, come next).
  bool begin_value() {
    skip_space();
    if (p_ >= end_) fail(p_, frames_.empty() ? "empty document" : "unexpected end of input");
    char c = *p_;
    if (c == '[' || c == '{') {
      if (frames_.size() >= kMaxDepth) fail(p_, "nesting deeper than 10000 levels");
      bool object = c == '{';
      frames_.push_back({values_.size(), keys_.size(), escaped_names_.size(), object});
      ++p_;
      skip_space();
      if (p_ < end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        close_container();
        return true;
      }
      if (object) read_name();
      return false;
    }
    switch (c) {
      case '"':
        ValueAccess::set_text(values_.emplace_back(), Kind::String, read_string());
        break;
      case 't':
        expect_word("true");
        values_.emplace_back(true);
        break;
      case 'f':
        expect_word("false");
        values_.emplace_back(false);
        break;
      case 'n':
        expect_word("null");
        values_.emplace_back();
        break;
      case 'N':
        expect_word("NaN");
        values_.emplace_back(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        expect_word("Infinity");
        values_.emplace_back(std::numeric_limits<double>::infinity());
        break;
      default:
        if (c == '-' || is_digit(c)) {
          read_number();
          break;
        }
        fail(p_, "unexpected character, a value was expected");
    }
    return true;
  }

  // After a complete value: closes the containers that end here. Returns true
  // when the document is complete, false when another value comes next.
  bool end_value() {
    for (;;) {
      skip_space();
      if (frames_.empty()) {
        if (p_ != end_) fail(p_, "unexpected text after the document");
        return true;
      }
      if (p_ >= end_) fail(p_, "unexpected end of input");
      bool object = frames_.back().object;
      if (*p_ == ',') {
        ++p_;
        if (object) {
          skip_space();
          read_name();
        }
        return false;
      }
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        close_container();
        continue;
      }
      fail(p_, object ? "expected ',' or '}' in an object" : "expected ',' or ']' in an array");
    }
  }

  void read_name() {
    if (p_ >= end_) fail(p_, "unexpected end of input");
    if (*p_ != '"') fail(p_, "expected a member name");
    std::string_view name = read_string();
    if (!last_string_escaped_) {
      keys_.push_back({static_cast<std::size_t>(name.data() - begin_), name.size(), false});
    } else {
      keys_.push_back({escaped_names_.size(), name.size(), true});
      escaped_names_.append(name);
    }
    skip_space();
    if (p_ >= end_) fail(p_, "unexpected end of input");
    if (*p_ != ':') fail(p_, "expected ':' after a member name");
    ++p_;
  }

  void close_container() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t n = values_.size() - f.values_start;
    Value* first = values_.data() + f.values_start;
    if (!f.object) {
      Array a;
      a.reserve(n);
      for (std::size_t i = 0; i < n; ++i) a.push_back(std::move(first[i]));
      values_.resize(f.values_start);
      values_.emplace_back(std::move(a));
      return;
    }
    const Name* names = keys_.data() + f.keys_start;
    auto name = [&](std::size_t i) {
      const Name& k = names[i];
      return std::string_view((k.escaped ? escaped_names_.data() : begin_) + k.offset, k.size);
    };
    Object o;
    auto& members = ValueAccess::members(o);
    members.reserve(n);
    // A repeated name keeps its first place and takes its last value.
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i) {
        bool repeated = false;
        for (auto& m : members) {
          if (m.first == name(i)) {
            m.second = std::move(first[i]);
            repeated = true;
            break;
          }
        }
        if (!repeated) members.emplace_back(name(i), std::move(first[i]));
      }
    } else {
      // Open addressing over the members built so far (index + 1, 0 free).
      std::size_t capacity = 16;
      while (capacity < 2 * n) capacity <<= 1;
      table_.assign(capacity, 0);
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t slot = hash(name(i)) & (capacity - 1);
        for (;;) {
          std::uint32_t at = table_[slot];
          if (at == 0) {
            table_[slot] = static_cast<std::uint32_t>(members.size() + 1);
            members.emplace_back(name(i), std::move(first[i]));
            break;
          }
          if (members[at - 1].first == name(i)) {
            members[at - 1].second = std::move(first[i]);
            break;
          }
          slot = (slot + 1) & (capacity - 1);
        }
      }
    }
    values_.resize(f.values_start);
    keys_.resize(f.keys_start);
    escaped_names_.resize(f.escaped_names_start);
    values_.emplace_back(std::move(o));
  }

  static std::size_t hash(std::string_view s) noexcept {
    // The first and last bytes and the length: cheap, and good enough to
    // spread the names of one object.
    std::uint64_t a = 0, b = 0;
    const char* p = s.data();
    std::size_t n = s.size();
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8;
      b = static_cast<unsigned char>(p[n - 1]);
    }
    std::uint64_t h = (a * 0x9E3779B97F4A7C15u) ^ ((b + n) * 0xC2B2AE3D27D4EB4Fu);
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

  void expect_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      fail(p_, "invalid literal");
    }
    p_ += word.size();
  }

  void read_number() {
    const char* start = p_;
    if (*p_ == '-') {
      ++p_;
      if (p_ < end_ && *p_ == 'I') {
        expect_word("Infinity");
        values_.emplace_back(-std::numeric_limits<double>::infinity());
        return;
      }
    }
    if (p_ >= end_ || !is_digit(*p_)) fail(p_, "invalid number: a digit was expected");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool fraction_or_exponent = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || !is_digit(*p_)) fail(p_, "invalid number: a digit was expected after '.'");
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction_or_exponent = true;
    }
    const char* exponent = nullptr;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = p_;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || !is_digit(*p_)) fail(p_, "invalid number: a digit was expected in the exponent");
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fraction_or_exponent = true;
    }
    if (!fraction_or_exponent) {
      std::size_t digits = static_cast<std::size_t>(int_end - start) - (*start == '-' ? 1 : 0);
      if (digits > kMaxIntegerDigits) fail(start, "integer with more than 4300 digits");
      std::string_view integer(start, static_cast<std::size_t>(p_ - start));
      if (integer == "-0") integer = "0";  // the same integer as 0, written so
      ValueAccess::set_text(values_.emplace_back(), Kind::Integer, integer);
      return;
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      d = out_of_range(start, int_end, exponent);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      fail(start, "invalid number");
    }
    values_.emplace_back(d);
  }

  // A number whose magnitude is beyond the range of a double: +-infinity
  // when it is large, +-0 when it is small.
  double out_of_range(const char* start, const char* int_end, const char* exponent) const noexcept {
    bool negative = *start == '-';
    const char* mantissa_end = exponent ? exponent : p_;
    // Decimal position of the first non-zero digit of the mantissa.
    long long position = 0;
    bool found = false;
    for (const char* q = start + (negative ? 1 : 0); q < mantissa_end; ++q) {
      if (*q == '.' || *q == '0') continue;
      position = q < int_end ? (int_end - q) - 1 : -(q - int_end);
      found = true;
      break;
    }
    double zero = negative ? -0.0 : 0.0;
    if (!found) return zero;
    if (exponent) {
      const char* q = exponent + 1;
      bool exp_negative = false;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      long long e = 0;
      for (; q < p_ && e < 1'000'000'000; ++q) e = e * 10 + (*q - '0');
      position += exp_negative ? -e : e;
    }
    if (position < 0) return zero;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }

  // Reads a string at p_ (on its opening quote). The result points into the
  // input when the string has no escapes, else into scratch_; it stays valid
  // until the next call.
  std::string_view read_string() {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      unsigned char c;
      if (!scan_to_quote(c)) {
        if (p_ >= end_) fail(p_, "unterminated string");
        c = static_cast<unsigned char>(*p_);
      }
      if (c == '"') {
        last_string_escaped_ = escaped;
        if (!escaped) {
          std::string_view s(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return s;
        }
        scratch_.append(start, p_);
        ++p_;
        return scratch_;
      }
      if (c == '\\') {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        scratch_.append(start, p_);
        read_escape();
        start = p_;
        continue;
      }
      if (c < 0x20) fail(p_, "control character in a string");
      skip_utf8_run();
    }
  }

  // Advances p_ like scan_plain(). Returns true, with c set to '"', when it
  // stopped on a quote found in a block (the common way a string ends).
  bool scan_to_quote(unsigned char& c) noexcept {
#if defined(__SSE2__)
    const char* q = p_;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - q >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
      // Signed comparison: bytes from 0x80 up count as negative, so one
      // comparison finds both control characters and non-ASCII bytes.
      unsigned other = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmplt_epi8(v, space))));
      unsigned special = quotes | other;
      if (special != 0) {
        unsigned at = static_cast<unsigned>(__builtin_ctz(special));
        p_ = q + at;
        c = static_cast<unsigned char>('"');
        return (quotes >> at) & 1u;
      }
      q += 16;
    }
    p_ = q;
#else
    (void)c;
#endif
    scan_plain();
    return false;
  }

  // Advances p_ to the next byte that is '"', '\\', a control character or
  // not ASCII (or to the end).
  void scan_plain() noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed comparison: bytes from 0x80 up count as negative, so one
      // comparison finds both control characters and non-ASCII bytes.
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, space));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return;
      ++p_;
    }
  }

  // p_ is on a byte from 0x80 up: checks the UTF-8 sequences that follow one
  // another there and steps over them. Text in many scripts is long runs of
  // two- and three-byte sequences; those take the short way.
  void skip_utf8_run() {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p_);
    const unsigned char* e = reinterpret_cast<const unsigned char*>(end_);
    while (q < e && *q >= 0x80) {
      unsigned c = *q;
      if (c >= 0xE1 && c <= 0xEC && e - q >= 3 && (q[1] & 0xC0) == 0x80 && (q[2] & 0xC0) == 0x80) {
        q += 3;
      } else if (c >= 0xC2 && c <= 0xDF && e - q >= 2 && (q[1] & 0xC0) == 0x80) {
        q += 2;
      } else {
        p_ = reinterpret_cast<const char*>(q);
        check_utf8_sequence();
        q = reinterpret_cast<const unsigned char*>(p_);
      }
    }
    p_ = reinterpret_cast<const char*>(q);
  }

  // p_ is on a byte from 0x80 up: checks one UTF-8 sequence and steps over it.
  void check_utf8_sequence() {
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p_);
    std::size_t left = static_cast<std::size_t>(end_ - p_);
    unsigned char c = q[0];
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      fail(p_, "invalid UTF-8");
    }
    if (left < n || q[1] < lo || q[1] > hi) fail(p_, "invalid UTF-8");
    for (std::size_t i = 2; i < n; ++i) {
      if ((q[i] & 0xC0) != 0x80) fail(p_, "invalid UTF-8");
    }
    p_ += n;
  }

  void read_escape() {
    const char* at = p_;
    ++p_;
    if (p_ >= end_) fail(at, "unterminated string");
    char c = *p_++;
    switch (c) {
      case '"':
        scratch_ += '"';
        return;
      case '\\':
        scratch_ += '\\';
        return;
      case '/':
        scratch_ += '/';
        return;
      case 'b':
        scratch_ += '\b';
        return;
      case 'f':
        scratch_ += '\f';
        return;
      case 'n':
        scratch_ += '\n';
        return;
      case 'r':
        scratch_ += '\r';
        return;
      case 't':
        scratch_ += '\t';
        return;
      case 'u':
        break;
      default:
        fail(at, "invalid escape in a string");
    }
    if (end_ - p_ < 4) fail(at, "invalid \\u escape");
    int cp = hex4(p_);
    if (cp < 0) fail(at, "invalid \\u escape");
    p_ += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      int low = hex4(p_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
    }
    append_code_point(scratch_, static_cast<std::uint32_t>(cp));
  }

  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  // Member names of the open objects: where each one's text is, in the
  // input or (when it had escapes) in escaped_names_.
  struct Name {
    std::size_t offset;
    std::size_t size;
    bool escaped;
  };
  std::vector<Name> keys_;
  std::string escaped_names_;
  std::string scratch_;
  bool last_string_escaped_ = false;
  std::vector<std::uint32_t> table_;
};

}  // namespace

Value parse(std::string_view bytes) {
  thread_local Reader reader;
  reader.start(bytes);
  struct Finish {
    Reader& r;
    ~Finish() { r.finish(); }
  } finish{reader};
  return reader.run();
}

}  // namespace json
