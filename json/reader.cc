#include "json/reader.h"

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

// A stack of trivially relocatable entries, moved by their bytes when it
// grows. Values are moved so too: the parts of a document being read lie
// in its arena, and a value's move constructor would copy them out of it.
template <class T>
class RawStack {
 public:
  RawStack() = default;
  RawStack(const RawStack&) = delete;
  RawStack& operator=(const RawStack&) = delete;
  ~RawStack() { ::operator delete(data_); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  T& back() noexcept { return data_[size_ - 1]; }
  // Room for one more entry on top, not yet made.
  void* push() {
    if (size_ == capacity_) [[unlikely]]
      grow();
    return data_ + size_++;
  }
  void pop() noexcept { --size_; }
  // Forgets the entries from n up (their bytes were moved elsewhere, or
  // they own nothing).
  void forget_from(std::size_t n) noexcept { size_ = n; }
  void give_back() noexcept {
    ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  [[gnu::noinline]] void grow() {
    std::size_t n = capacity_ < 64 ? 64 : 2 * capacity_;
    auto* block = static_cast<T*>(::operator new(n * sizeof(T)));
    if (size_ != 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(T));
    ::operator delete(data_);
    data_ = block;
    capacity_ = n;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Reader {
 public:
  // One reader per thread keeps its work buffers from one document to the
  // next; finish() drops whatever a refused document left.
  Value run(std::string_view in) {
    begin_ = in.data();
    end_ = in.data() + in.size();
    const char* p = begin_;
    if (end_ - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) fail(p, "byte-order mark before the document");
    for (;;) {
      // A value starts here.
      p = scan::skip_ws(p, end_);
      if (p >= end_) fail(p, frames_.empty() ? "empty document" : "unexpected end of input");
      switch (*p) {
        case '{':
        case '[': {
          if (frames_.size() >= kMaxDepth) fail(p, "nesting deeper than 10000 levels");
          const bool object = *p == '{';
          new (frames_.push()) Frame{values_.size(), names_.size(), escaped_names_.size(), object};
          p = scan::skip_ws(p + 1, end_);
          if (p < end_ && *p == (object ? '}' : ']')) {
            ++p;
            close_container();
            break;
          }
          if (object) p = read_name(p);
          continue;
        }
        case '"':
          p = read_string_value(p);
          break;
        case 't':
          p = expect_word(p, "true");
          new (values_.push()) Value(true);
          break;
        case 'f':
          p = expect_word(p, "false");
          new (values_.push()) Value(false);
          break;
        case 'n':
          p = expect_word(p, "null");
          new (values_.push()) Value();
          break;
        case 'N':
          p = expect_word(p, "NaN");
          new (values_.push()) Value(std::numeric_limits<double>::quiet_NaN());
          break;
        case 'I':
          p = expect_word(p, "Infinity");
          new (values_.push()) Value(std::numeric_limits<double>::infinity());
          break;
        default:
          if (*p != '-' && !scan::is_digit(*p)) fail(p, "unexpected character, a value was expected");
          p = read_number(p);
          break;
      }
      // A value ended here: close the containers that end with it.
      for (;;) {
        p = scan::skip_ws(p, end_);
        if (frames_.empty()) {
          if (p != end_) fail(p, "unexpected text after the document");
          return take_root();
        }
        if (p >= end_) fail(p, "unexpected end of input");
        const bool object = frames_.back().object;
        if (*p == ',') {
          ++p;
          if (object) p = read_name(scan::skip_ws(p, end_));
          break;
        }
        if (*p != (object ? '}' : ']')) {
          fail(p, object ? "expected ',' or '}' in an object" : "expected ',' or ']' in an array");
        }
        ++p;
        close_container();
      }
    }
  }

  // Drops what a refused document left behind and gives back buffers that
  // an unusually large document grew.
  void finish() noexcept {
    while (!values_.empty()) {
      values_.back().~Value();
      values_.pop();
    }
    frames_.forget_from(0);
    names_.forget_from(0);
    escaped_names_.clear();
    if (arena_ != nullptr) {
      Arena::destroy(arena_);
      arena_ = nullptr;
    }
    constexpr std::size_t kKeep = 1 << 14;
    if (values_.capacity() > kKeep) values_.give_back();
    if (names_.capacity() > kKeep) names_.give_back();
    if (frames_.capacity() > kKeep) frames_.give_back();
    if (escaped_names_.capacity() > kKeep) std::string().swap(escaped_names_);
    if (scratch_.capacity() > kKeep) std::string().swap(scratch_);
    distinct_.trim(kKeep);
  }

 private:
  struct Frame {
    std::size_t values_start;
    std::size_t names_start;
    std::size_t escaped_names_start;
    bool object;
  };
  // A member name of an open object: in the input, or (when it had
  // escapes) at an offset in escaped_names_, which may move.
  struct Name {
    const char* text;   // null when escaped
    std::uint32_t size;
    std::uint32_t hash;
    std::uint32_t escaped_at;
  };
  [[noreturn, gnu::cold]] void fail(const char* at, const char* reason) const {
    throw ParseError(static_cast<std::size_t>(at - begin_), reason);
  }

  Value take_root() noexcept {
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

  Arena& arena() {
    // Most documents take about their own size again as values.
    if (arena_ == nullptr) arena_ = Arena::create(static_cast<std::size_t>(end_ - begin_));
    return *arena_;
  }

  const char* expect_word(const char* p, std::string_view word) const {
    if (!scan::starts_with(p, end_, word)) fail(p, "invalid literal");
    return p + word.size();
  }

  // Scans the string whose opening quote is at p; returns past it, with its
  // content in body (in the input, or decoded into scratch_ when it holds
  // an escape).
  const char* read_string(const char* p, std::string_view& body, bool& escaped) {
    const char* start = p + 1;
    scan::StringEnd s = scan::scan_string(start, end_);
    if (s.fault != Fault::None) [[unlikely]]
      fail(s.at, fault_message(s.fault));
    body = std::string_view(start, static_cast<std::size_t>(s.at - 1 - start));
    escaped = s.escaped;
    if (s.escaped) {
      scratch_.clear();
      scan::decode_escapes(body, scratch_);
      body = scratch_;
    }
    return s.at;
  }

  const char* read_string_value(const char* p) {
    std::string_view body;
    bool escaped;
    p = read_string(p, body, escaped);
    set_text(*new (values_.push()) Value(), Kind::String, body);
    return p;
  }

  // A member's name at p, and the colon after it; returns past the colon.
  const char* read_name(const char* p) {
    if (p >= end_) fail(p, "unexpected end of input");
    if (*p != '"') fail(p, "expected a member name");
    std::string_view name;
    bool escaped;
    p = read_string(p, name, escaped);
    const std::uint32_t h = scan::name_hash(name, readable(name));
    if (!escaped) {
      new (names_.push()) Name{name.data(), static_cast<std::uint32_t>(name.size()), h, 0};
    } else {
      new (names_.push()) Name{nullptr, static_cast<std::uint32_t>(name.size()), h,
                               static_cast<std::uint32_t>(escaped_names_.size())};
      escaped_names_.append(name);
    }
    p = scan::skip_ws(p, end_);
    if (p >= end_) fail(p, "unexpected end of input");
    if (*p != ':') fail(p, "expected ':' after a member name");
    return p + 1;
  }

  std::string_view name_text(const Name& n) const noexcept {
    return std::string_view(n.text != nullptr ? n.text : escaped_names_.data() + n.escaped_at, n.size);
  }

  // Text inside a container goes to the arena; a document that is one lone
  // scalar keeps its text on the heap.
  void set_text(Value& v, Kind kind, std::string_view text) {
    if (frames_.empty()) {
      ValueAccess::set_text(v, kind, text);
    } else {
      ValueAccess::set_text(v, kind, text, arena(), readable(text));
    }
  }

  // How many bytes from text's start may be read: to the end of the input
  // for text in it, none beyond its size for decoded text.
  std::size_t readable(std::string_view text) const noexcept {
    return text.data() >= begin_ && text.data() < end_ ? static_cast<std::size_t>(end_ - text.data()) : text.size();
  }

  const char* read_number(const char* p) {
    // Most doubles in one pass.
    double quick = 0;
    if (const char* after = scan::quick_number(p, end_, quick)) {
      new (values_.push()) Value(quick);
      return after;
    }
    const char* start = p;
    if (end_ - p >= 2 && p[0] == '-' && p[1] == 'I') {
      p = expect_word(p + 1, "Infinity");
      new (values_.push()) Value(-std::numeric_limits<double>::infinity());
      return p;
    }
    scan::NumberEnd n = scan::scan_number(p, end_);
    if (n.fault != Fault::None) fail(n.at, fault_message(n.fault));
    p = n.at;
    if (n.integer) {
      std::size_t digits = static_cast<std::size_t>(n.int_end - start) - (*start == '-' ? 1 : 0);
      if (digits > kMaxIntegerDigits) fail(start, "integer with more than 4300 digits");
      std::string_view integer(start, static_cast<std::size_t>(p - start));
      if (integer == "-0") integer = "0";  // the same integer as 0, written so
      set_text(*new (values_.push()) Value(), Kind::Integer, integer);
      return p;
    }
    const double d = scan::to_double(start, n);
    new (values_.push()) Value(d);
    return p;
  }

  // The values of the container that closes move into one block of the
  // arena, by their bytes; the container takes their place on the stack.
  void close_container() {
    const Frame f = frames_.back();
    frames_.pop();
    const std::size_t n = values_.size() - f.values_start;
    Value* first = values_.data() + f.values_start;
    if (!f.object) {
      Value* block = nullptr;
      if (n != 0) {
        block = static_cast<Value*>(arena().allocate(n * sizeof(Value)));
        // Short arrays (points, pairs) are common: copied without a call.
        if (n <= 4) {
          for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(static_cast<void*>(block + i), static_cast<const void*>(first + i), sizeof(Value));
          }
        } else {
          std::memcpy(static_cast<void*>(block), static_cast<const void*>(first), n * sizeof(Value));
        }
      }
      values_.forget_from(f.values_start);
      ValueAccess::set_array(*new (values_.push()) Value(), block, n);
      return;
    }
    const Name* names = names_.data() + f.names_start;
    distinct_.find(
        n, [names](std::size_t i) { return names[i].hash; },
        [this, names](std::size_t i, std::size_t j) {
          return names[i].hash == names[j].hash && names[i].size == names[j].size &&
                 name_text(names[i]) == name_text(names[j]);
        });
    const std::size_t m = distinct_.size();
    Object::Member* block = nullptr;
    if (m != 0) {
      Arena& a = arena();
      block = static_cast<Object::Member*>(a.allocate(m * sizeof(Object::Member)));
      for (std::size_t j = 0; j < m; ++j) {
        Object::Member* member = block + j;
        Value* key = new (&ValueAccess::key_value(member->first)) Value();
        const std::string_view name = name_text(names[distinct_[j].first]);
        ValueAccess::set_text(*key, Kind::String, name, a, readable(name));
        std::memcpy(static_cast<void*>(&member->second), static_cast<const void*>(first + distinct_[j].last),
                    sizeof(Value));
      }
    }
    // Values that a repeated name replaced held nothing outside the arena.
    values_.forget_from(f.values_start);
    names_.forget_from(f.names_start);
    escaped_names_.resize(f.escaped_names_start);
    ValueAccess::set_object(*new (values_.push()) Value(), block, m);
  }

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  RawStack<Frame> frames_;
  RawStack<Value> values_;
  RawStack<Name> names_;
  std::string escaped_names_;
  std::string scratch_;
  scan::DistinctNames distinct_;
  Arena* arena_ = nullptr;   // until the root takes it
};

}  // namespace

bool is_utf8(std::string_view bytes) noexcept { return scan::is_utf8(bytes); }

bool decode_string(std::string_view literal, std::string& out) {
  if (literal.size() < 2 || literal.front() != '"') return false;
  const char* begin = literal.data() + 1;
  const char* end = literal.data() + literal.size();
  const scan::StringEnd s = scan::scan_string(begin, end);
  if (s.fault != scan::Fault::None || s.at != end) return false;
  out.clear();
  out.reserve(literal.size() - 2);
  scan::decode_escapes(std::string_view(begin, static_cast<std::size_t>(end - 1 - begin)), out);
  return true;
}

Value parse(std::string_view bytes) {
  thread_local Reader reader;
  struct Finish {
    Reader& r;
    ~Finish() { r.finish(); }
  } finish{reader};
  return reader.run(bytes);
}

}  // namespace json
