/*
 * Implements a JSON value tree whose nodes hold short texts inline and keep longer texts, array
 * blocks and object blocks on the heap or in an arena owned by the tree's root. Moves and block
 * growth shift nodes as raw bytes and null the source, so one owner remains. A part moved out of
 * an arena tree is deep-copied instead, because its memory goes when the root does. Mutable access
 * to a root marks its arena dirty, and freeing then walks the tree instead of just dropping the
 * arena. Copying, comparing and freeing use work lists to limit call stack use on deep trees.
 */
#include "json/value.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "json/internal.h"

namespace json {
namespace {

bool is_container(const Value& v) noexcept { return v.is_array() || v.is_object(); }

// Accepts an optional minus and then digits without a leading zero: "0", "-0" and "-12" pass,
// while "", "-", "01" and "+1" fail.
bool valid_integer_text(std::string_view s) noexcept {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i == s.size()) return false;
  // A leading zero must be the last character, which is what rejects "01" and "-07".
  if (s[i] == '0') return i + 1 == s.size();
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Stricter and looser than ==: two NaNs count as equal, so a copied tree equals its source, while
// 0.0 and -0.0 differ by their sign bit.
bool same_double(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// Moves the bytes of a value; the source is left null. Values carry no
// pointer into themselves, so this is a valid move for parts of an arena
// tree as long as they stay within reach of their arena.
void relocate(Value& from, void* to) noexcept {
  std::memcpy(to, static_cast<const void*>(&from), sizeof(Value));
  // From here the bytes at the target are the only owner; without this both copies would free the
  // same memory.
  ValueAccess::forget(from);
}

// The largest count accepted is 2147483647 (0x7fffffff). Callers run this before allocating, so a
// throw leaves their container as it was.
std::uint32_t checked_capacity(std::size_t n) {
  if (n >= 0x80000000u) throw std::length_error("too many elements for a JSON value");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// ---- Taking trees apart ----

// Frees what a tree holds, its parts from the heap one by one and its
// arenas whole. A few levels are taken on the call stack, deeper ones
// through a work list; arenas are freed last, since parts waiting in the
// list may still lie in them.
class Releaser {
 public:
  ~Releaser() {
    while (!work_.empty()) {
      // The entry is copied out before it is popped, because releasing it may push more entries
      // and move the list's storage.
      Raw raw = work_.back();
      work_.pop_back();
      Value& v = *std::launder(reinterpret_cast<Value*>(raw.bytes));
      // Depth starts again at 0, so each queued subtree gets the full stack allowance before its
      // own deep parts are queued in turn.
      release(v, 0);
    }
    for (Arena* a : arenas_) Arena::destroy(a);
  }

  void release(Value& v, int depth) noexcept {
    switch (v.kind()) {
      case Kind::String:
      case Kind::Integer:
        ValueAccess::free_text(v);
        break;
      case Kind::Array:
        release(ValueAccess::array_of(v), depth);
        break;
      case Kind::Object:
        release(ValueAccess::object_of(v), depth);
        break;
      default:
        break;
    }
    // The value ends up null, so a later release or destructor finds no memory to free a second
    // time.
    ValueAccess::forget(v);
  }

  void release(Array& a, int depth) noexcept {
    // An untouched arena tree needs no walk. Once a mutable accessor has set the dirty mark, the
    // children are visited, since heap memory may have been put among them.
    if (!clean_arena_root(a.arena_)) {
      for (Value& e : a) child(e, depth);
    }
    // A block that lies in an arena is not deleted here; it goes when the arena is destroyed.
    if (a.capacity_.owns_block()) ::operator delete(a.data_);
    if (a.arena_ != nullptr) keep(a.arena_);
    a.data_ = nullptr;
    a.size_ = 0;
    a.capacity_.clear();
    a.arena_ = nullptr;
  }

  void release(Object& o, int depth) noexcept {
    if (!clean_arena_root(o.arena_)) {
      for (Object::Member* m = o.data_; m != o.data_ + o.size_; ++m) {
        // A key's text is freed apart from the member's value, because child() looks at the value
        // alone.
        ValueAccess::free_text(m->first.text_);
        child(m->second, depth);
      }
    }
    if (o.capacity_.owns_block()) ::operator delete(o.data_);
    if (o.arena_ != nullptr) keep(o.arena_);
    o.data_ = nullptr;
    o.size_ = 0;
    o.capacity_.clear();
    o.arena_ = nullptr;
  }

 private:
  // A container released at depth 32 queues its container children, while its strings and integers
  // are still freed on the spot, as they can't nest further.
  static constexpr int kMaxDepth = 32;
  struct Raw {
    alignas(Value) unsigned char bytes[sizeof(Value)];
  };

  // A root whose tree nothing has touched holds nothing outside its arena.
  static bool clean_arena_root(const Arena* a) noexcept { return a != nullptr && !a->dirty(); }

  void child(Value& e, int depth) noexcept {
    if (!ValueAccess::holds_memory(e)) return;
    if (depth < kMaxDepth || !is_container(e)) {
      release(e, depth + 1);
      return;
    }
    try {
      Raw& raw = work_.emplace_back();
      // The bytes move into the list and the original is forgotten, so the block that held the
      // child can be deleted while the child still waits its turn.
      std::memcpy(raw.bytes, static_cast<const void*>(&e), sizeof(Value));
      ValueAccess::forget(e);
    } catch (...) {
      // No room for the list: go on down the call stack instead.
      release(e, depth + 1);
    }
  }

  void keep(Arena* a) noexcept {
    try {
      arenas_.push_back(a);
    } catch (...) {
      // Without room to wait, free it at once; nothing of this tree is
      // left in the list when the tree is small enough to be short of
      // memory only here.
      Arena::destroy(a);
    }
  }

  std::vector<Raw> work_;
  std::vector<Arena*> arenas_;
};

// ---- Arena ----

Arena* Arena::create(std::size_t first_chunk) {
  // A size between the two bounds is rounded up to a multiple of 8, so 1001 would become 1008;
  // others are clamped to the nearer bound.
  first_chunk = first_chunk < kMinChunk ? kMinChunk : first_chunk > kMaxChunk ? kMaxChunk : (first_chunk + 7) & ~std::size_t{7};
  // The first chunk lives in the arena's own block.
  void* memory = ::operator new(sizeof(Arena) + first_chunk);
  Arena* a = new (memory) Arena();
  a->cur_ = reinterpret_cast<char*>(memory) + sizeof(Arena);
  a->end_ = a->cur_ + first_chunk;
  // Chunk sizes double until they reach kMaxChunk, which keeps the number of allocations low for
  // large trees.
  a->next_chunk_ = first_chunk < kMaxChunk / 2 ? 2 * first_chunk : kMaxChunk;
  return a;
}

// The chunks_ list holds only chunks added by allocate_slow; the first one shares the arena's
// block and goes with it. The arena was built by placement new, so its destructor is called by
// hand before that block is deleted.
void Arena::destroy(Arena* a) noexcept {
  for (Chunk* c = a->chunks_; c != nullptr;) {
    // The link is stored inside the chunk, so it must be read before the chunk is deleted.
    Chunk* next = c->next;
    ::operator delete(c);
    c = next;
  }
  a->~Arena();
  ::operator delete(a);
}

// Starts a new chunk and cuts n bytes off its front; what was left of the previous chunk is not
// used again. If the allocation throws, the arena is unchanged.
void* Arena::allocate_slow(std::size_t n) {
  // A request larger than the planned chunk gets a chunk of exactly its own size.
  std::size_t size = n > next_chunk_ ? n : next_chunk_;
  void* memory = ::operator new(sizeof(Chunk) + size);
  Chunk* c = new (memory) Chunk{chunks_, 0};
  chunks_ = c;
  cur_ = reinterpret_cast<char*>(c + 1);
  end_ = cur_ + size;
  next_chunk_ = size < kMaxChunk / 2 ? 2 * size : kMaxChunk;
  char* p = cur_;
  cur_ += n;
  return p;
}

// ---- Value ----

Array* Value::array_ptr() noexcept { return std::launder(reinterpret_cast<Array*>(storage_)); }
// The containers are built by placement new inside storage_, hence the launder. These pointers are
// valid only while kind_ names the matching container, so callers check it first.
const Array* Value::array_ptr() const noexcept { return std::launder(reinterpret_cast<const Array*>(storage_)); }
Object* Value::object_ptr() noexcept { return std::launder(reinterpret_cast<Object*>(storage_)); }
const Object* Value::object_ptr() const noexcept { return std::launder(reinterpret_cast<const Object*>(storage_)); }

Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
Value::Value(std::int64_t i) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion can't
  // run out of room and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  set_text(Kind::Integer, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}
Value::Value(std::string_view s) { set_text(Kind::String, s); }
// Takes over the array's block, and with it the arena if the array was the root of an arena tree.
Value::Value(Array a) : kind_(Kind::Array) { new (storage_) Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::Object) { new (storage_) Object(std::move(o)); }

// Keeps the digits as text, so integers beyond 64 bits lose nothing. Throws std::invalid_argument
// for anything valid_integer_text rejects.
Value Value::integer_from_text(std::string_view digits) {
  if (!valid_integer_text(digits)) throw std::invalid_argument("not an integer: " + std::string(digits));
  Value v;
  // Integers are compared by their text, so "-0" is stored as "0" to keep zero in a single form.
  v.set_text(Kind::Integer, digits == "-0" ? std::string_view("0") : digits);
  return v;
}

void Value::set_text(Kind kind, std::string_view text) {
  // Called on a null value only.
  if (text.size() <= kInlineText) {
    std::memcpy(inline_text(), text.data(), text.size());
    text_size_ = static_cast<std::uint8_t>(text.size());
  } else {
    std::uint64_t n = text.size();
    // The length is kept in 48 bits, split into 16 high and 32 low ones. A text of 5368709120
    // bytes (0x140000000) is stored as high 1 and low 0x40000000.
    if (n >> 48) throw std::length_error("text too long for a JSON value");
    t_ = static_cast<char*>(::operator new(text.size()));
    std::memcpy(t_, text.data(), text.size());
    heap_size_high_ = static_cast<std::uint16_t>(n >> 32);
    heap_size_low_ = static_cast<std::uint32_t>(n);
    text_size_ = kHeapText;
  }
  // Set last: if the length check or the allocation throws, the value is still null and owns no
  // memory.
  kind_ = kind;
}

// Marks from kArenaText upwards mean the text lies behind t_, with its length joined from the two
// halves; smaller ones are the inline length itself. A view of inline text points into this value,
// so it doesn't outlive a move of it.
std::string_view Value::text() const noexcept {
  if (text_size_ < kArenaText) return std::string_view(inline_text(), text_size_);
  return std::string_view(t_, static_cast<std::size_t>(std::uint64_t{heap_size_high_} << 32 | heap_size_low_));
}

Value::Value(const Value& other) { copy_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is complete before the old content goes, so a throw leaves this value unchanged,
    // and other may be a part of this value's own tree.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // other may live inside this value's tree: detach it first.
    Value tmp(std::move(other));
    if (needs_release()) release();
    // Leaves tmp null, so its destructor doesn't free what this value has just received.
    relocate(tmp, this);
  }
  return *this;
}

void Value::release() noexcept {
  Releaser r;
  r.release(*this, 0);
}

void Value::copy_out_of_arena(Value& other) noexcept {
  // A part of an arena tree leaves it as a copy of its own; running out of
  // memory here ends the program, as in any move that can't fail.
  copy_from(other);
  // Must follow the copy, as it frees the text or block the copy reads from. It leaves other null.
  other.release();
}

// Expects *this to be null. Copies level by level: for [[1],2] the outer array is reserved for
// two, [1] is added empty and queued, 2 is copied at once, and then the queued job fills in the 1.
void Value::copy_from(const Value& other) {
  // Leaves *this a valid value at every step, so an exception part way
  // through frees what was copied so far.
  auto shallow = [](const Value& src, Value& dst) {
    switch (src.kind_) {
      case Kind::Null:
        break;
      case Kind::Bool:
        dst.b_ = src.b_;
        dst.kind_ = Kind::Bool;
        break;
      case Kind::Double:
        dst.d_ = src.d_;
        dst.kind_ = Kind::Double;
        break;
      case Kind::String:
      case Kind::Integer:
        dst.set_text(src.kind_, src.text());
        break;
      case Kind::Array:
        new (dst.storage_) Array();
        dst.kind_ = Kind::Array;
        // Reserving the full size here is what lets the jobs below hold plain pointers to elements
        // while siblings are still being added.
        dst.array_ptr()->reserve(src.array_ptr()->size());
        break;
      case Kind::Object:
        new (dst.storage_) Object();
        dst.kind_ = Kind::Object;
        dst.object_ptr()->reserve(src.object_ptr()->size());
        break;
    }
  };
  shallow(other, *this);
  if (!is_container(other)) return;
  struct Job {
    const Value* src;
    Value* dst;
  };
  std::vector<Job> work{{&other, this}};
  while (!work.empty()) {
    Job job = work.back();
    work.pop_back();
    // The destination was reserved to its final size: element addresses stay.
    if (job.src->kind_ == Kind::Array) {
      for (const Value& c : *job.src->array_ptr()) {
        Value& d = job.dst->array_ptr()->emplace_back();
        shallow(c, d);
        if (is_container(c)) work.push_back({&c, &d});
      }
    } else {
      for (const auto& m : *job.src->object_ptr()) {
        Object& o = *job.dst->object_ptr();
        // The member goes in with a null value that is then filled in place, so a queued job
        // points at its final address and not at a temporary.
        o.append(m.first, Value());
        Value& d = o.data_[o.size_ - 1].second;
        shallow(m.second, d);
        if (is_container(m.second)) work.push_back({&m.second, &d});
      }
    }
  }
}

bool Value::as_bool() const noexcept {
  assert(is_bool());
  return b_;
}

double Value::as_double() const noexcept {
  assert(is_double());
  return d_;
}

std::string_view Value::integer_text() const noexcept {
  assert(is_integer());
  return text();
}

// Gives no result when the number doesn't fit: 9223372036854775807 converts, 9223372036854775808
// yields nullopt.
std::optional<std::int64_t> Value::as_int64() const noexcept {
  assert(is_integer());
  std::string_view t = text();
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string_view Value::as_string() const noexcept {
  assert(is_string());
  return text();
}

// Reading through the const overload leaves the arena unmarked, so the tree can still be freed
// without a walk.
const Array& Value::as_array() const noexcept {
  assert(is_array());
  return *array_ptr();
}
Array& Value::as_array() noexcept {
  assert(is_array());
  // What is changed through this may bring parts of its own into the tree.
  if (array_ptr()->arena_ != nullptr) array_ptr()->arena_->set_dirty();
  return *array_ptr();
}
const Object& Value::as_object() const noexcept {
  assert(is_object());
  return *object_ptr();
}
Object& Value::as_object() noexcept {
  assert(is_object());
  if (object_ptr()->arena_ != nullptr) object_ptr()->arena_->set_dirty();
  return *object_ptr();
}

bool Value::is_empty() const noexcept {
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return !b_;
    case Kind::Integer:
      // Zero is the only valid integer text without a digit from 1 to 9; "10" is not empty because
      // of its 1.
      return text().find_first_not_of("-0") == std::string_view::npos;
    case Kind::Double:
      // Holds for -0.0 as well, although same_double tells it apart from 0.0; NaN does not count
      // as empty.
      return d_ == 0.0;
    case Kind::String:
      return text().empty();
    case Kind::Array:
      return array_ptr()->empty();
    case Kind::Object:
      return object_ptr()->empty();
  }
  return false;
}

// Kinds must match, so integer 1 and double 1.0 differ. Members are compared by position, so
// {"a":1,"b":2} differs from {"b":2,"a":1}.
bool operator==(const Value& a, const Value& b) noexcept {
  struct Pair {
    const Value* a;
    const Value* b;
  };
  // Compares one level; pushes container children instead of descending.
  auto shallow_equal = [](const Value& x, const Value& y, auto&& push) noexcept {
    if (x.kind_ != y.kind_) return false;
    switch (x.kind_) {
      case Kind::Null:
        return true;
      case Kind::Bool:
        return x.b_ == y.b_;
      case Kind::Double:
        return same_double(x.d_, y.d_);
      case Kind::String:
      case Kind::Integer:
        return x.text() == y.text();
      case Kind::Array: {
        if (x.array_ptr()->size() != y.array_ptr()->size()) return false;
        for (std::size_t i = 0; i < x.array_ptr()->size(); ++i) {
          if (!push((*x.array_ptr())[i], (*y.array_ptr())[i])) return false;
        }
        return true;
      }
      case Kind::Object: {
        const Object& xo = *x.object_ptr();
        const Object& yo = *y.object_ptr();
        if (xo.size() != yo.size()) return false;
        for (std::size_t i = 0; i < xo.size(); ++i) {
          if (xo.begin()[i].first != yo.begin()[i].first || !push(xo.begin()[i].second, yo.begin()[i].second)) return false;
        }
        return true;
      }
    }
    return false;
  };
  if (!is_container(a)) {
    auto no_push = [](const Value&, const Value&) noexcept { return true; };
    return shallow_equal(a, b, no_push);
  }
  std::vector<Pair> work{{&a, &b}};
  while (!work.empty()) {
    Pair p = work.back();
    work.pop_back();
    auto push = [&](const Value& x, const Value& y) {
      if (is_container(x)) {
        // A kind mismatch ends the comparison here, before anything is queued; sizes are compared
        // once the pair is taken off the list.
        if (x.kind_ != y.kind_) return false;
        work.push_back({&x, &y});
        return true;
      }
      auto no_push = [](const Value&, const Value&) noexcept { return true; };
      return shallow_equal(x, y, no_push);
    };
    if (!shallow_equal(*p.a, *p.b, push)) return false;
  }
  return true;
}

// ---- Array ----

Array::Array(std::initializer_list<Value> values) {
  reserve(values.size());
  // Elements of an initializer list are const, so each one is copied, not moved.
  for (const Value& v : values) emplace_back(v);
}

Array::Array(const Array& other) { copy_from(other); }
Array::Array(Array&& other) noexcept { take(other); }

Array& Array::operator=(const Array& other) {
  if (this != &other) {
    Array copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    // Taking other's content before destroy() matters when other lies inside this array: its block
    // would be gone otherwise.
    Array tmp(std::move(other));
    destroy();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&tmp), sizeof(Array));
    // tmp is emptied by hand because the bytes were copied, and its destructor would otherwise
    // free the block now held here.
    tmp.data_ = nullptr;
    tmp.size_ = 0;
    tmp.capacity_.clear();
    tmp.arena_ = nullptr;
  }
  return *this;
}

Array::~Array() { destroy(); }

void Array::destroy() noexcept {
  // Both are tested because an arena root without elements may have no block and still has an
  // arena to free.
  if (data_ == nullptr && arena_ == nullptr) return;
  Releaser r;
  r.release(*this, 0);
}

// Run only from the move constructor, so there is no old content to free. A root hands over its
// block and arena together.
void Array::take(Array& other) noexcept {
  if (other.capacity_.from_arena() && other.arena_ == nullptr) {
    // A part of an arena tree: copied out of it (see Value's move).
    copy_from(other);
    other.destroy();
    return;
  }
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Array));
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_.clear();
  other.arena_ = nullptr;
}

void Array::copy_from(const Array& other) {
  reserve(other.size());
  // Each element is copied by Value's own work list, so deep nesting costs no call stack here
  // either.
  for (const Value& v : other) emplace_back(v);
}

void Array::reserve(std::size_t n) {
  if (n > capacity_.get()) grow(n);
}

// Doubles the capacity, with a minimum of 4: adding a fifth element to a full block of 4 gives 8.
// The members change only after the check and the allocation have succeeded, so a throw leaves the
// array intact.
void Array::grow(std::size_t at_least) {
  std::size_t n = capacity_.get() * 2;
  if (n < at_least) n = at_least;
  if (n < size_) n = size_;
  if (n < 4) n = 4;
  const std::uint32_t capacity = checked_capacity(n);
  auto* block = static_cast<Value*>(::operator new(n * sizeof(Value)));
  // Elements move as bytes and the old ones get no destructor call, since the new block now owns
  // what they held. Pointers and references to elements become invalid.
  if (size_ != 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(Value));
  // An old block inside an arena stays there until the arena goes; only a heap block is deleted.
  if (capacity_.owns_block()) ::operator delete(data_);
  data_ = block;
  capacity_.set(capacity);
}

void Array::pop_back() noexcept {
  assert(size_ != 0);
  --size_;
  data_[size_].~Value();
}

// Drops the elements from the back but keeps the block and its capacity for reuse.
void Array::clear() noexcept {
  while (size_ != 0) pop_back();
}

bool operator==(const Array& a, const Array& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- Key ----

std::ostream& operator<<(std::ostream& out, const Key& key) { return out << key.view(); }

// ---- Object ----

Object::Object(const Object& other) { copy_from(other); }
Object::Object(Object&& other) noexcept { take(other); }

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Object tmp(std::move(other));
    destroy();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&tmp), sizeof(Object));
    tmp.data_ = nullptr;
    tmp.size_ = 0;
    tmp.capacity_.clear();
    tmp.arena_ = nullptr;
  }
  return *this;
}

Object::~Object() { destroy(); }

void Object::destroy() noexcept {
  // Makes destroying a default-made or moved-from object cheap, as no Releaser is set up.
  if (data_ == nullptr && arena_ == nullptr) return;
  Releaser r;
  r.release(*this, 0);
}

void Object::take(Object& other) noexcept {
  // A block from an arena without an arena pointer marks a nested part. The arena belongs to the
  // root, so the members must be copied to outlive it.
  if (other.capacity_.from_arena() && other.arena_ == nullptr) {
    copy_from(other);
    other.destroy();
    return;
  }
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Object));
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_.clear();
  other.arena_ = nullptr;
}

void Object::copy_from(const Object& other) {
  reserve(other.size());
  for (const Member& m : other) append(m.first, m.second);
}

void Object::reserve(std::size_t n) {
  if (n > capacity_.get()) grow(n);
}

// Follows the same steps as Array::grow, with keys and values moving together; pointers obtained
// from find() are invalid afterwards.
void Object::grow(std::size_t at_least) {
  std::size_t n = capacity_.get() * 2;
  if (n < at_least) n = at_least;
  if (n < size_) n = size_;
  if (n < 4) n = 4;
  const std::uint32_t capacity = checked_capacity(n);
  auto* block = static_cast<Member*>(::operator new(n * sizeof(Member)));
  if (size_ != 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(Member));
  if (capacity_.owns_block()) ::operator delete(data_);
  data_ = block;
  capacity_.set(capacity);
}

// Searches from the front, so with duplicate names the first member wins. The cost grows with the
// number of members.
const Value* Object::find(std::string_view name) const noexcept {
  for (const Member& m : *this) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view name) noexcept {
  for (Member* m = data_; m != data_ + size_; ++m) {
    if (m->first == name) return &m->second;
  }
  return nullptr;
}

// Replaces the first member with that name in its place, so the order is kept; a new name goes to
// the end.
void Object::set(std::string_view name, Value value) {
  if (Value* v = find(name)) {
    *v = std::move(value);
  } else {
    append(name, std::move(value));
  }
}

// Doesn't look for an existing member of that name, so duplicates can arise; set() is the one that
// replaces.
void Object::append(std::string_view name, Value value) {
  // Made before the block may move: name or value may lie in this object.
  Key key(name);
  if (size_ >= capacity_.get()) grow(size_ + 1);
  Member* m = data_ + size_;
  // Nothing from here on can throw. Both sources are left null, so the destructors of key and
  // value free nothing that the member now owns.
  relocate(key.text_, &m->first);
  relocate(value, &m->second);
  // Counted only once both halves are in place; if grow() throws, the object still has its old
  // members.
  ++size_;
}

bool operator==(const Object& a, const Object& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.data_[i].first != b.data_[i].first || !(a.data_[i].second == b.data_[i].second)) return false;
  }
  return true;
}

// Counts container levels: 0 for a plain value, 1 for [], 2 for [[1],{}]. Pending nodes wait in a
// list, so a deep tree doesn't use up the call stack.
std::size_t nesting_depth(const Value& v) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Value*, std::size_t>> pending{{&v, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      deepest = std::max(deepest, depth + 1);
      // The pointer is to const, so the const accessor is chosen and measuring doesn't mark an
      // arena dirty.
      for (const Value& element : value->as_array()) pending.emplace_back(&element, depth + 1);
    } else if (value->is_object()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& member : value->as_object()) pending.emplace_back(&member.second, depth + 1);
    }
  }
  return deepest;
}

}  // namespace json
