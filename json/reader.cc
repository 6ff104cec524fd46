#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/internal.h"
#include "json/scan.h"

namespace json {

ParseError::ParseError(std::size_t offset, const std::string& reason)
    : std::runtime_error(reason + " at byte " + std::to_string(offset)), offset_(offset), reason_(reason) {}

namespace {

using scan::Fault;

const char* fault_message(Fault f) noexcept {
  switch (f) {
    case Fault::Unterminated: return "unterminated string";
    case Fault::Control: return "control character in a string";
    case Fault::Utf8: return "invalid UTF-8";
    case Fault::Escape: return "invalid escape in a string";
    case Fault::UEscape: return "invalid \\u escape";
    case Fault::Digit: return "invalid number: a digit was expected";
    case Fault::DigitAfterPoint: return "invalid number: a digit was expected after '.'";
    case Fault::DigitInExponent: return "invalid number: a digit was expected in the exponent";
    case Fault::None: break;
  }
  return "invalid document";
}

// The messages below name these limits.
static_assert(kMaxDepth == 10000 && kMaxIntegerDigits == 4300);

// A stack of values that moves them by their bytes when it grows: the
// parts of a document being read lie in its arena, and a value's move
// constructor would copy them out of it.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    clear();
    ::operator delete(data_);
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  Value* data() noexcept { return data_; }
  Value& back() noexcept { return data_[size_ - 1]; }

  // A new null value on top.
  Value& push() {
    if (size_ == capacity_) [[unlikely]]
      grow();
    return *new (data_ + size_++) Value();
  }
  // Forgets the values from n up; their bytes were moved elsewhere.
  void forget_from(std::size_t n) noexcept { size_ = n; }
  void clear() noexcept {
    while (size_ != 0) data_[--size_].~Value();
  }
  void release() noexcept {
    clear();
    ::operator delete(data_);
    data_ = nullptr;
    capacity_ = 0;
  }

 private:
  void grow() {
    std::size_t n = capacity_ < 64 ? 64 : 2 * capacity_;
    auto* block = static_cast<Value*>(::operator new(n * sizeof(Value)));
    if (size_ != 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(Value));
    ::operator delete(data_);
    data_ = block;
    capacity_ = n;
  }

  Value* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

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
    arena_ = nullptr;
  }

  // Drops what a refused document left behind and gives back buffers that
  // an unusually large document grew.
  void finish() noexcept {
    frames_.clear();
    values_.clear();
    keys_.clear();
    escaped_names_.clear();
    if (arena_ != nullptr) {
      Arena::destroy(arena_);
      arena_ = nullptr;
    }
    constexpr std::size_t kKeep = 1 << 14;
    if (values_.capacity() > kKeep) values_.release();
    if (keys_.capacity() > kKeep) std::vector<Name>().swap(keys_);
    if (frames_.capacity() > kKeep) std::vector<Frame>().swap(frames_);
    if (escaped_names_.capacity() > kKeep) std::string().swap(escaped_names_);
    if (scratch_.capacity() > kKeep) std::string().swap(scratch_);
    if (table_.capacity() > kKeep) std::vector<std::uint32_t>().swap(table_);
    if (slots_.capacity() > kKeep) std::vector<Slot>().swap(slots_);
  }

  Value run() {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) fail(p_, "byte-order mark before the document");
    for (;;) {
      if (!begin_value()) continue;
      if (end_value()) break;
    }
    Value root;
    std::memcpy(static_cast<void*>(&root), static_cast<const void*>(&values_.back()), sizeof(Value));
    values_.forget_from(0);
    if (arena_ != nullptr) {
      // Only a container holds parts in the arena; it owns it from here.
      ValueAccess::give_arena(root, arena_);
      arena_ = nullptr;
    }
    return root;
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

  void skip_space() noexcept { p_ = scan::skip_ws(p_, end_); }

  Arena& arena() {
    // Most documents take about their own size again as values.
    if (arena_ == nullptr) arena_ = Arena::create(static_cast<std::size_t>(end_ - begin_));
    return *arena_;
  }

  // Text inside a container goes to the arena; a document that is one lone
  // scalar keeps its text on the heap.
  void set_text(Value& v, Kind kind, std::string_view text) {
    if (frames_.empty()) {
      ValueAccess::set_text(v, kind, text);
    } else {
      ValueAccess::set_text(v, kind, text, arena());
    }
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
      case '"': {
        std::string_view s = read_string();
        set_text(values_.push(), Kind::String, s);
        break;
      }
      case 't':
        expect_word("true");
        values_.push() = Value(true);
        break;
      case 'f':
        expect_word("false");
        values_.push() = Value(false);
        break;
      case 'n':
        expect_word("null");
        values_.push();
        break;
      case 'N':
        expect_word("NaN");
        values_.push() = Value(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        expect_word("Infinity");
        values_.push() = Value(std::numeric_limits<double>::infinity());
        break;
      default:
        if (c == '-' || scan::is_digit(c)) {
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

  // The values of the container that closes move into one block of the
  // arena, by their bytes; the container takes their place on the stack.
  void close_container() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t n = values_.size() - f.values_start;
    Value* first = values_.data() + f.values_start;
    if (!f.object) {
      Value* block = nullptr;
      if (n != 0) {
        block = static_cast<Value*>(arena().allocate(n * sizeof(Value)));
        std::memcpy(static_cast<void*>(block), static_cast<const void*>(first), n * sizeof(Value));
      }
      values_.forget_from(f.values_start);
      ValueAccess::set_array(values_.push(), block, n);
      return;
    }
    const Name* names = keys_.data() + f.keys_start;
    auto name = [&](std::size_t i) {
      const Name& k = names[i];
      return std::string_view((k.escaped ? escaped_names_.data() : begin_) + k.offset, k.size);
    };
    // A repeated name keeps its first place and takes its last value: each
    // slot is a distinct name, with the index of its last value.
    slots_.clear();
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i) {
        bool repeated = false;
        for (Slot& s : slots_) {
          if (name(s.name) == name(i)) {
            s.value = static_cast<std::uint32_t>(i);
            repeated = true;
            break;
          }
        }
        if (!repeated) slots_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
      }
    } else {
      // Open addressing over the slots so far (slot + 1, 0 free).
      std::size_t capacity = 16;
      while (capacity < 2 * n) capacity <<= 1;
      table_.assign(capacity, 0);
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t at = hash(name(i)) & (capacity - 1);
        for (;;) {
          std::uint32_t s = table_[at];
          if (s == 0) {
            slots_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
            table_[at] = static_cast<std::uint32_t>(slots_.size());
            break;
          }
          if (name(slots_[s - 1].name) == name(i)) {
            slots_[s - 1].value = static_cast<std::uint32_t>(i);
            break;
          }
          at = (at + 1) & (capacity - 1);
        }
      }
    }
    const std::size_t m = slots_.size();
    Object::Member* block = nullptr;
    if (m != 0) {
      Arena& a = arena();
      block = static_cast<Object::Member*>(a.allocate(m * sizeof(Object::Member)));
      for (std::size_t j = 0; j < m; ++j) {
        Object::Member* member = block + j;
        Value* key = &ValueAccess::key_value(member->first);
        new (key) Value();
        ValueAccess::set_text(*key, Kind::String, name(slots_[j].name), a);
        std::memcpy(static_cast<void*>(&member->second), static_cast<const void*>(first + slots_[j].value),
                    sizeof(Value));
      }
    }
    // Values that a repeated name replaced held nothing outside the arena.
    values_.forget_from(f.values_start);
    keys_.resize(f.keys_start);
    escaped_names_.resize(f.escaped_names_start);
    ValueAccess::set_object(values_.push(), block, m);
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
    if (!scan::starts_with(p_, end_, word)) fail(p_, "invalid literal");
    p_ += word.size();
  }

  void read_number() {
    const char* start = p_;
    if (end_ - p_ >= 2 && p_[0] == '-' && p_[1] == 'I') {
      ++p_;
      expect_word("Infinity");
      values_.push() = Value(-std::numeric_limits<double>::infinity());
      return;
    }
    scan::NumberEnd n = scan::scan_number(p_, end_);
    if (n.fault != Fault::None) fail(n.at, fault_message(n.fault));
    p_ = n.at;
    if (n.integer) {
      std::size_t digits = static_cast<std::size_t>(n.int_end - start) - (*start == '-' ? 1 : 0);
      if (digits > kMaxIntegerDigits) fail(start, "integer with more than 4300 digits");
      std::string_view integer(start, static_cast<std::size_t>(p_ - start));
      if (integer == "-0") integer = "0";  // the same integer as 0, written so
      set_text(values_.push(), Kind::Integer, integer);
      return;
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      d = out_of_range(start, n.int_end, n.exponent);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      fail(start, "invalid number");
    }
    values_.push() = Value(d);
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
    scan::StringEnd s = scan::scan_string(start, end_);
    if (s.fault != Fault::None) fail(s.at, fault_message(s.fault));
    p_ = s.at;
    last_string_escaped_ = s.escaped;
    std::string_view body(start, static_cast<std::size_t>(p_ - 1 - start));
    if (!s.escaped) return body;
    scratch_.clear();
    scan::decode_escapes(body, scratch_);
    return scratch_;
  }

  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::vector<Frame> frames_;
  ValueStack values_;
  Arena* arena_ = nullptr;   // until the root takes it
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
  // The distinct names of the object being closed: where the name is, and
  // where its last value is.
  struct Slot {
    std::uint32_t name;
    std::uint32_t value;
  };
  std::vector<Slot> slots_;
};

}  // namespace

bool is_utf8(std::string_view bytes) noexcept { return scan::is_utf8(bytes); }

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
