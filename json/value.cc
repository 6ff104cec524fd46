#include "json/value.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace json {
namespace {

bool is_container(const Value& v) noexcept { return v.is_array() || v.is_object(); }

bool valid_integer_text(std::string_view s) noexcept {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i == s.size()) return false;
  if (s[i] == '0') return i + 1 == s.size();
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool same_double(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

Array* Value::array_ptr() noexcept { return std::launder(reinterpret_cast<Array*>(storage_)); }
const Array* Value::array_ptr() const noexcept { return std::launder(reinterpret_cast<const Array*>(storage_)); }
Object* Value::object_ptr() noexcept { return std::launder(reinterpret_cast<Object*>(storage_)); }
const Object* Value::object_ptr() const noexcept { return std::launder(reinterpret_cast<const Object*>(storage_)); }

Value::Value() noexcept {}
Value::Value(std::nullptr_t) noexcept {}
Value::Value(bool b) noexcept : kind_(Kind::Bool) { b_ = b; }
Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
Value::Value(std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  set_text(Kind::Integer, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}
Value::Value(double d) noexcept : kind_(Kind::Double) { d_ = d; }
Value::Value(std::string s) { set_text(Kind::String, s); }
Value::Value(std::string_view s) { set_text(Kind::String, s); }
Value::Value(const char* s) { set_text(Kind::String, s); }
Value::Value(Array a) : kind_(Kind::Array) { new (storage_) Array(std::move(a)); }
Value::Value(Object o) : kind_(Kind::Object) { new (storage_) Object(std::move(o)); }

Value Value::integer_from_text(std::string_view digits) {
  if (!valid_integer_text(digits)) throw std::invalid_argument("not an integer: " + std::string(digits));
  Value v;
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
    if (n >> 48) throw std::length_error("text too long for a JSON value");
    t_ = static_cast<char*>(::operator new(text.size()));
    std::memcpy(t_, text.data(), text.size());
    heap_size_high_ = static_cast<std::uint16_t>(n >> 32);
    heap_size_low_ = static_cast<std::uint32_t>(n);
    text_size_ = kHeapText;
  }
  kind_ = kind;
}

std::string_view Value::text() const noexcept {
  if (text_size_ != kHeapText) return std::string_view(inline_text(), text_size_);
  return std::string_view(t_, static_cast<std::size_t>(std::uint64_t{heap_size_high_} << 32 | heap_size_low_));
}

Value::Value(const Value& other) { copy_from(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // other may live inside this value's tree: detach it first.
    Value tmp;
    std::memcpy(static_cast<void*>(&tmp), static_cast<const void*>(&other), sizeof(Value));
    other.kind_ = Kind::Null;
    destroy();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&tmp), sizeof(Value));
    tmp.kind_ = Kind::Null;
  }
  return *this;
}

void Value::destroy() noexcept {
  // Values are moved by copying their bytes; the standard library's vector
  // is three pointers with no pointer into itself, which makes that sound.
  static_assert(sizeof(Array) == sizeof(storage_) && sizeof(Object) == sizeof(Array));
  static_assert(sizeof(Value) == 32);
  free_tree(0);
}

void Value::free_tree(int depth) noexcept {
  switch (kind_) {
    case Kind::String:
    case Kind::Integer:
      if (text_size_ == kHeapText) ::operator delete(t_);
      break;
    case Kind::Array:
    case Kind::Object:
      if (depth < kMaxFreeRecursion) {
        // Children first (leaving them null), a bounded number of levels
        // down the call stack; then the vector has only names to free.
        if (kind_ == Kind::Array) {
          for (Value& c : *array_ptr()) {
            if (c.owns_memory()) c.free_tree(depth + 1);
          }
          array_ptr()->~Array();
        } else {
          for (auto& m : object_ptr()->members_) {
            if (m.second.owns_memory()) m.second.free_tree(depth + 1);
          }
          object_ptr()->~Object();
        }
      } else {
        // Deeper trees go through a work list: each container's nested
        // containers are detached onto the list before it is freed, so no
        // destructor below here descends at all.
        std::vector<Value> work;
        work.push_back(std::move(*this));
        while (!work.empty()) {
          Value v = std::move(work.back());
          work.pop_back();
          if (v.kind_ == Kind::Array) {
            for (Value& c : *v.array_ptr()) {
              if (is_container(c)) work.push_back(std::move(c));
            }
          } else {
            for (auto& m : v.object_ptr()->members_) {
              if (is_container(m.second)) work.push_back(std::move(m.second));
            }
          }
        }
        return;
      }
      break;
    default:
      break;
  }
  kind_ = Kind::Null;
}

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
        dst.array_ptr()->reserve(src.array_ptr()->size());
        break;
      case Kind::Object:
        new (dst.storage_) Object();
        dst.kind_ = Kind::Object;
        dst.object_ptr()->members_.reserve(src.object_ptr()->members_.size());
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
      for (const auto& m : job.src->object_ptr()->members_) {
        auto& d = job.dst->object_ptr()->members_.emplace_back(m.first, Value());
        shallow(m.second, d.second);
        if (is_container(m.second)) work.push_back({&m.second, &d.second});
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

const Array& Value::as_array() const noexcept {
  assert(is_array());
  return *array_ptr();
}
Array& Value::as_array() noexcept {
  assert(is_array());
  return *array_ptr();
}
const Object& Value::as_object() const noexcept {
  assert(is_object());
  return *object_ptr();
}
Object& Value::as_object() noexcept {
  assert(is_object());
  return *object_ptr();
}

bool Value::is_empty() const noexcept {
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return !b_;
    case Kind::Integer:
      return text().find_first_not_of("-0") == std::string_view::npos;
    case Kind::Double:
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
        const auto& xm = x.object_ptr()->members();
        const auto& ym = y.object_ptr()->members();
        if (xm.size() != ym.size()) return false;
        for (std::size_t i = 0; i < xm.size(); ++i) {
          if (xm[i].first != ym[i].first || !push(xm[i].second, ym[i].second)) return false;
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

const Value* Object::find(std::string_view name) const noexcept {
  for (const auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view name) noexcept {
  for (auto& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

void Object::set(std::string name, Value value) {
  if (Value* v = find(name)) {
    *v = std::move(value);
  } else {
    members_.emplace_back(std::move(name), std::move(value));
  }
}

void Object::append(std::string name, Value value) { members_.emplace_back(std::move(name), std::move(value)); }

}  // namespace json
