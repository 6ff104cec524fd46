// JSON values as the program reads and writes them.
//
// Strings are sequences of code points stored as WTF-8: UTF-8 in which a
// lone surrogate (U+D800..U+DFFF that is not part of a pair) may stand as its
// own three-byte form. Text that came from valid UTF-8 is therefore stored
// byte for byte. Integers (numbers written without fraction or exponent) are
// kept exactly, however many digits they have; numbers written with a
// fraction or an exponent are doubles. Objects keep their members in
// insertion order.
//
// Values are regular types: copyable, movable, comparable. Copying,
// comparing and destroying a value take a bounded amount of call stack
// however deeply it nests. Values are not synchronised; share them between
// threads only as const.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {

enum class Kind : std::uint8_t { Null, Bool, Integer, Double, String, Array, Object };

class Value;
class Object;
using Array = std::vector<Value>;

class Value {
 public:
  Value() noexcept;                      // null
  Value(std::nullptr_t) noexcept;        // null
  Value(bool b) noexcept;
  Value(int i);
  Value(std::int64_t i);
  Value(double d) noexcept;
  Value(std::string s);                  // WTF-8
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  // An integer from its decimal text: an optional "-" and at least one digit,
  // no leading zeros (except "0" itself). "-0" is the integer 0.
  // Throws std::invalid_argument on anything else.
  static Value integer_from_text(std::string_view digits);

  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
    other.kind_ = Kind::Null;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (owns_memory()) destroy();
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_integer() const noexcept { return kind_ == Kind::Integer; }
  bool is_double() const noexcept { return kind_ == Kind::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; calling one on a value of another kind is a programming error
  // (checked by assert in debug builds).
  bool as_bool() const noexcept;
  double as_double() const noexcept;
  // The integer's decimal text: "-" when negative, then the digits as read.
  std::string_view integer_text() const noexcept;
  // The integer when it fits in 64 bits, else nullopt.
  std::optional<std::int64_t> as_int64() const noexcept;
  std::string_view as_string() const noexcept;
  const Array& as_array() const noexcept;
  Array& as_array() noexcept;
  const Object& as_object() const noexcept;
  Object& as_object() noexcept;

  // The system's notion of emptiness: false, null, a number equal to zero
  // (integer or double, -0.0 included), "", [] and {} are empty; everything
  // else (NaN included) is non-empty.
  bool is_empty() const noexcept;

  // Structural equality. Doubles compare by value except that NaN equals NaN
  // and 0.0 differs from -0.0 (so a round trip can be checked exactly).
  // Integers compare by their text. Object members compare in order.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend class Object;
  friend struct ValueAccess;

  // Text of up to kInlineText bytes (strings and integers) lives inside the
  // value itself; longer text lives in a heap block of its own, its length
  // kept here. An array or object lives inside the value as well (the vector
  // itself; its elements are on the heap). Freeing descends at most
  // kMaxFreeRecursion levels on the call stack, then uses a work list.
  static constexpr std::size_t kInlineText = 30;
  static constexpr std::uint8_t kHeapText = 0xFF;

  static constexpr int kMaxFreeRecursion = 32;

  bool owns_memory() const noexcept {
    return kind_ == Kind::String || kind_ == Kind::Integer ? text_size_ == kHeapText : kind_ >= Kind::Array;
  }
  void destroy() noexcept;
  void free_tree(int depth) noexcept;
  void copy_from(const Value& other);
  void set_text(Kind kind, std::string_view text);
  std::string_view text() const noexcept;
  char* inline_text() noexcept { return reinterpret_cast<char*>(this) + 2; }
  const char* inline_text() const noexcept { return reinterpret_cast<const char*>(this) + 2; }
  Array* array_ptr() noexcept;
  const Array* array_ptr() const noexcept;
  Object* object_ptr() noexcept;
  const Object* object_ptr() const noexcept;

  Kind kind_ = Kind::Null;
  std::uint8_t text_size_ = 0;  // inline text length, or kHeapText
  std::uint16_t heap_size_high_;  // heap text: length bits 32..47
  std::uint32_t heap_size_low_;   // heap text: length bits 0..31
  union {
    bool b_;
    double d_;
    char* t_;  // heap text
    alignas(void*) unsigned char storage_[3 * sizeof(void*)];  // Array or Object
  };
};

// Members in insertion order. Lookup is linear.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  auto begin() const noexcept { return members_.begin(); }
  auto end() const noexcept { return members_.end(); }
  const std::vector<Member>& members() const noexcept { return members_; }

  // nullptr when the member is absent.
  const Value* find(std::string_view name) const noexcept;
  Value* find(std::string_view name) noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

  // Sets a member: an existing one keeps its place and takes the new value,
  // a new one goes last.
  void set(std::string name, Value value);
  // Appends without looking for an existing member of that name; the caller
  // guarantees the name is new (used when building records of fixed shape).
  void append(std::string name, Value value);
  void reserve(std::size_t n) { members_.reserve(n); }

  friend bool operator==(const Object& a, const Object& b) noexcept { return a.members_ == b.members_; }

 private:
  friend class Value;
  friend struct ValueAccess;
  std::vector<Member> members_;
};

}  // namespace json
