// Internal to the json library: the arena that a read document's parts are
// carved from, and shortcuts for the reader and the writer, which have
// already checked what the public interface would check again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "json/value.h"

namespace json {

// Memory for the parts of one document: taken in steps from large chunks,
// given back all at once. Owned by the document's root container.
class Arena {
 public:
  // first_chunk: the bytes the document is expected to need.
  static Arena* create(std::size_t first_chunk);
  static void destroy(Arena* a) noexcept;

  // n bytes aligned for a Value.
  void* allocate(std::size_t n) {
    n = (n + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]]
      return allocate_slow(n);
    char* p = cur_;
    cur_ += n;
    return p;
  }

  // Set once the tree may hold parts of its own (it was reached through a
  // non-const accessor): dropping it must then look at every part.
  bool dirty() const noexcept { return dirty_; }
  void set_dirty() noexcept { dirty_ = true; }

 private:
  struct Chunk {
    Chunk* next;
    std::uint64_t padding;   // keeps the chunk's bytes 16-aligned
  };
  static constexpr std::size_t kMinChunk = 256;
  static constexpr std::size_t kMaxChunk = std::size_t{64} << 20;

  Arena() = default;
  void* allocate_slow(std::size_t n);

  char* cur_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;   // the chunks after the first
  std::size_t next_chunk_ = 0;
  bool dirty_ = false;
};

struct ValueAccess {
  // v must be null; text must suit kind (a valid integer text for Integer).
  static void set_text(Value& v, Kind kind, std::string_view text) { v.set_text(kind, text); }
  // The same, with text longer than fits in the value taken from arena.
  // readable: how many bytes from text.data() may be read, at least its
  // size; with enough, short text is copied in two fixed moves.
  static void set_text(Value& v, Kind kind, std::string_view text, Arena& arena, std::size_t readable = 0) {
    if (text.size() <= Value::kInlineText) {
      static_assert(Value::kInlineText == 30);
      if (readable >= 30) {
        std::memcpy(v.inline_text(), text.data(), 16);
        std::memcpy(v.inline_text() + 14, text.data() + 14, 16);
      } else {
        std::memcpy(v.inline_text(), text.data(), text.size());
      }
      v.text_size_ = static_cast<std::uint8_t>(text.size());
    } else {
      v.t_ = static_cast<char*>(arena.allocate(text.size()));
      std::memcpy(v.t_, text.data(), text.size());
      v.heap_size_high_ = static_cast<std::uint16_t>(static_cast<std::uint64_t>(text.size()) >> 32);
      v.heap_size_low_ = static_cast<std::uint32_t>(text.size());
      v.text_size_ = Value::kArenaText;
    }
    v.kind_ = kind;
  }
  static void set_key(Key& k, std::string_view name, Arena& arena) { set_text(k.text_, Kind::String, name, arena); }

  // Makes v (null) an array or object over a block of n parts in arena.
  static void set_array(Value& v, Value* block, std::size_t n) noexcept {
    Array* a = new (v.storage_) Array();
    a->data_ = block;
    a->size_ = static_cast<std::uint32_t>(n);
    a->capacity_.mark_from_arena();
    v.kind_ = Kind::Array;
  }
  static void set_object(Value& v, Object::Member* block, std::size_t n) noexcept {
    Object* o = new (v.storage_) Object();
    o->data_ = block;
    o->size_ = static_cast<std::uint32_t>(n);
    o->capacity_.mark_from_arena();
    v.kind_ = Kind::Object;
  }
  // Hands arena to root, an array or object: dropping root frees it.
  static void give_arena(Value& root, Arena* arena) noexcept {
    if (root.is_array()) {
      root.array_ptr()->arena_ = arena;
    } else {
      root.object_ptr()->arena_ = arena;
    }
  }
  static Value& key_value(Key& k) noexcept { return k.text_; }

  // For taking values apart.
  static bool holds_memory(const Value& v) noexcept { return v.needs_release(); }
  static void forget(Value& v) noexcept { v.kind_ = Kind::Null; }
  static void free_text(Value& v) noexcept {
    if (v.text_size_ == Value::kHeapText) ::operator delete(v.t_);
    v.kind_ = Kind::Null;
  }
  static Array& array_of(Value& v) noexcept { return *v.array_ptr(); }
  static Object& object_of(Value& v) noexcept { return *v.object_ptr(); }

  // Inline reads for the writer's loop; v must be of the kind named.
  static double number(const Value& v) noexcept { return v.d_; }
  static const Array& array(const Value& v) noexcept {
    return *std::launder(reinterpret_cast<const Array*>(v.storage_));
  }
  static const Object& object(const Value& v) noexcept {
    return *std::launder(reinterpret_cast<const Object*>(v.storage_));
  }
};

}  // namespace json
