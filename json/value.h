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
//
// A document read by json::parse keeps its parts in one arena owned by its
// root container, so that reading costs no allocation per value and
// dropping it costs none per value either. This shows only in costs: a part
// moved out of such a tree is copied out of the arena, and a tree that was
// reached through a non-const accessor is taken apart value by value when
// it is dropped (it may then hold parts of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace json {

enum class Kind : std::uint8_t { Null, Bool, Integer, Double, String, Array, Object };

class Value;
class Array;
class Object;
class Key;
class Arena;
class Releaser;
struct ValueAccess;

class Value {
 public:
  Value() noexcept {}                    // null
  Value(std::nullptr_t) noexcept {}      // null
  Value(bool b) noexcept : kind_(Kind::Bool) { b_ = b; }
  Value(int i);
  Value(std::int64_t i);
  Value(double d) noexcept : kind_(Kind::Double) { d_ = d; }
  Value(std::string_view s);             // WTF-8
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);
  // An integer from its decimal text: an optional "-" and at least one digit,
  // no leading zeros (except "0" itself). "-0" is the integer 0.
  // Throws std::invalid_argument on anything else.
  static Value integer_from_text(std::string_view digits);

  Value(const Value& other);
  Value(Value&& other) noexcept {
    if (other.in_arena()) [[unlikely]] {
      copy_out_of_arena(other);
      return;
    }
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Value));
    other.kind_ = Kind::Null;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (needs_release()) release();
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
  friend class Array;
  friend class Object;
  friend class Key;
  friend class Releaser;
  friend struct ValueAccess;

  // Text of up to kInlineText bytes (strings and integers) lives inside the
  // value itself; longer text lives in a block of its own on the heap, or
  // in a document's arena, its length kept here. An array or object lives
  // inside the value as well; its elements are in a block of their own.
  static constexpr std::size_t kInlineText = 30;
  static constexpr std::uint8_t kHeapText = 0xFF;
  static constexpr std::uint8_t kArenaText = 0xFE;

  // Holds a block of text, an array or an object.
  bool needs_release() const noexcept {
    return kind_ >= Kind::Array || ((kind_ == Kind::String || kind_ == Kind::Integer) && text_size_ == kHeapText);
  }
  // True for a part of an arena tree that can't leave it as it stands.
  bool in_arena() const noexcept;
  void copy_out_of_arena(Value& other) noexcept;
  // Frees what the value holds (a string, integer, array or object).
  void release() noexcept;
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
  std::uint8_t text_size_ = 0;  // inline text length, kHeapText or kArenaText
  std::uint16_t heap_size_high_;  // heap or arena text: length bits 32..47
  std::uint32_t heap_size_low_;   // heap or arena text: length bits 0..31
  union {
    bool b_;
    double d_;
    char* t_;  // heap or arena text
    alignas(void*) unsigned char storage_[3 * sizeof(void*)];  // Array or Object
  };
};

// The capacity of an array's or object's block (0: no block of its own),
// with a flag in the high bit: the container is part of an arena tree, so
// its block or what lies below it may be in the arena.
class BlockCapacity {
 public:
  std::size_t get() const noexcept { return bits_ & ~kFromArena; }
  bool from_arena() const noexcept { return (bits_ & kFromArena) != 0; }
  // The block is the container's own (not in an arena) and must be freed.
  bool owns_block() const noexcept { return get() != 0; }
  // A new block of n; the flag stays.
  void set(std::uint32_t n) noexcept { bits_ = n | (bits_ & kFromArena); }
  void clear() noexcept { bits_ = 0; }
  // No block of its own, in an arena tree.
  void mark_from_arena() noexcept { bits_ = kFromArena; }

 private:
  static constexpr std::uint32_t kFromArena = 0x80000000u;
  std::uint32_t bits_ = 0;
};

// The elements of an array, in order: a vector of values.
class Array {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using iterator = Value*;
  using const_iterator = const Value*;

  Array() noexcept = default;
  Array(std::initializer_list<Value> values);
  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  Value* begin() noexcept { return data_; }
  Value* end() noexcept { return data_ + size_; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }
  Value& operator[](std::size_t i) noexcept { return data_[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
  Value& front() noexcept { return data_[0]; }
  const Value& front() const noexcept { return data_[0]; }
  Value& back() noexcept { return data_[size_ - 1]; }
  const Value& back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t n);
  void push_back(const Value& v) { emplace_back(v); }
  void push_back(Value&& v) { emplace_back(std::move(v)); }
  template <class... Args>
  Value& emplace_back(Args&&... args) {
    // Made before the block may move: args may refer to an element.
    Value v(std::forward<Args>(args)...);
    // A block in an arena has no room to grow: its capacity counts as 0.
    if (size_ >= capacity_.get()) grow(size_ + 1);
    Value* slot = data_ + size_;
    std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&v), sizeof(Value));
    v.kind_ = Kind::Null;
    ++size_;
    return *slot;
  }
  void pop_back() noexcept;
  void clear() noexcept;

  friend bool operator==(const Array& a, const Array& b) noexcept;

 private:
  friend class Value;
  friend class Releaser;
  friend struct ValueAccess;

  void grow(std::size_t at_least);
  void take(Array& other) noexcept;
  void copy_from(const Array& other);
  void destroy() noexcept;

  Value* data_ = nullptr;
  std::uint32_t size_ = 0;
  BlockCapacity capacity_;
  Arena* arena_ = nullptr;       // set on the root of a tree that owns an arena
};

// A member's name: WTF-8 text, kept like a string value.
class Key {
 public:
  Key() noexcept : text_("") {}
  Key(std::string_view name) : text_(name) {}
  Key(const std::string& name) : text_(std::string_view(name)) {}
  Key(const char* name) : text_(std::string_view(name)) {}

  std::string_view view() const noexcept { return text_.as_string(); }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) noexcept { return a.view() == b; }
  friend bool operator==(const Key& a, const std::string& b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Key& key);

 private:
  friend class Value;
  friend class Object;
  friend class Releaser;
  friend struct ValueAccess;
  Value text_;   // always a string
};

// Members in insertion order. Lookup is linear.
class Object {
 public:
  using Member = std::pair<Key, Value>;

  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Member* begin() const noexcept { return data_; }
  const Member* end() const noexcept { return data_ + size_; }
  std::span<const Member> members() const noexcept { return {data_, size_}; }

  // nullptr when the member is absent.
  const Value* find(std::string_view name) const noexcept;
  Value* find(std::string_view name) noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

  // Sets a member: an existing one keeps its place and takes the new value,
  // a new one goes last.
  void set(std::string_view name, Value value);
  // Appends without looking for an existing member of that name; the caller
  // guarantees the name is new (used when building records of fixed shape).
  void append(std::string_view name, Value value);
  void reserve(std::size_t n);

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  friend class Value;
  friend class Releaser;
  friend struct ValueAccess;

  void grow(std::size_t at_least);
  void take(Object& other) noexcept;
  void copy_from(const Object& other);
  void destroy() noexcept;

  Member* data_ = nullptr;
  std::uint32_t size_ = 0;
  BlockCapacity capacity_;
  Arena* arena_ = nullptr;
};

// How deeply v nests: 0 for a scalar, 1 for an array or object that holds
// no array or object, and so on. Takes no call stack per level.
std::size_t nesting_depth(const Value& v);

inline bool Value::in_arena() const noexcept {
  switch (kind_) {
    case Kind::String:
    case Kind::Integer:
      return text_size_ == kArenaText;
    case Kind::Array:
      return array_ptr()->capacity_.from_arena() && array_ptr()->arena_ == nullptr;
    case Kind::Object:
      return object_ptr()->capacity_.from_arena() && object_ptr()->arena_ == nullptr;
    default:
      return false;
  }
}

}  // namespace json
