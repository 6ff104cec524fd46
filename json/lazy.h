// The lazy face of the JSON engine: read-only views of values, over either a
// parsed tree (json/reader.h) or the text of a document that check_text()
// has accepted, decoding only what is asked for.
//
// The text form lets a large document be used without building a tree of
// it: a response of the scraping service becomes cards while only the dozen
// members a card uses are ever decoded. Both forms answer every question
// alike, so code over them is written once. check_text() reads by the same
// grammar as the reader (the scanners of json/scan.h): what it accepts, the
// reader accepts as the same values.
//
// A LazyValue refers to memory it does not own (the tree or the document's
// bytes); it must not outlive it. Not synchronised; a LazyValue is used by
// one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/large_pages.h"
#include "json/value.h"

namespace json {

// Where the objects of a checked document lie and what their members are,
// noted by check_text() so that its objects need not be scanned again.
// Refers to the document's bytes without owning them. Documents of 2 GiB
// and more are not indexed (indexed() is then false). The first entries are
// kept in the object itself (about 40 KB), so it belongs on the stack of
// the one call that reads the document.
class TextIndex {
 public:
  bool indexed() const noexcept { return base_ != nullptr; }

  // Offsets count from the document's first byte.
  struct ObjectEntry {
    std::uint32_t open;    // its "{"
    std::uint32_t close;   // past its "}"
    std::uint32_t first;   // its first member in members_
    std::uint32_t count;
  };
  struct MemberEntry {
    std::uint32_t name;        // after the opening quote
    std::uint32_t name_size;   // as written; kEscaped set when it holds an escape
    std::uint32_t value;
    std::uint32_t value_end;   // kEscaped set for a string holding an escape
  };
  static constexpr std::uint32_t kEscaped = 0x80000000u;
  static constexpr std::size_t kMaxIndexed = 0x7FFFFFFFu;

 private:
  friend class LazyValue;
  friend class LazyMembers;
  friend class LazyElements;
  friend bool check_text(std::string_view bytes, TextIndex* index);
  friend bool rewrite_text(std::string_view bytes, const std::function<void(std::string_view)>& out,
                           std::size_t block);

  // The object whose "{" is at p; null when there is none. Looking starts
  // at the entry from when it is known that the object is not before it.
  const ObjectEntry* object_at(const char* p, std::uint32_t from = 0) const noexcept;
  void release() noexcept;

  // A growing array whose first N entries are kept in place: a page of
  // posts is indexed without taking memory from the heap.
  template <class T, std::size_t N>
  class Entries {
   public:
    Entries() = default;
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    const T* data() const noexcept { return spilled_.empty() ? first_ : spilled_.data(); }
    T* data() noexcept { return spilled_.empty() ? first_ : spilled_.data(); }
    std::size_t size() const noexcept { return size_; }
    // How many entries the document is likely to need, should it need the
    // heap: room for them is taken at once rather than by doubling.
    void expect(std::size_t n) noexcept { expected_ = n; }
    void append(const T* from, const T* to) {
      auto n = static_cast<std::size_t>(to - from);
      if (spilled_.empty() && size_ + n <= N) {
        std::copy(from, to, first_ + size_);
      } else {
        if (spilled_.empty()) {
          spilled_.reserve(std::max(2 * (size_ + n), expected_));
          spilled_.assign(first_, first_ + size_);
        }
        spilled_.insert(spilled_.end(), from, to);
      }
      size_ += n;
    }
    void push_back(const T& entry) { append(&entry, &entry + 1); }
    void release() noexcept {
      std::vector<T, LargePageAllocator<T>>().swap(spilled_);
      size_ = 0;
    }

   private:
    T first_[N];   // left uninitialised: only the first size_ are read
    std::vector<T, LargePageAllocator<T>> spilled_;
    std::size_t expected_ = 0;
    std::size_t size_ = 0;
  };

  const char* base_ = nullptr;
  Entries<ObjectEntry, 512> objects_;    // in the order of their "{"
  Entries<MemberEntry, 2048> members_;   // each object's members together, in order
};

class LazyValue {
 public:
  LazyValue() = default;                       // absent
  explicit LazyValue(const Value& value) : tree_(&value), kind_(value.kind()), present_(true) {}
  // text is exactly one value of a checked document, without surrounding
  // white space; index, when not null, is that document's.
  LazyValue(std::string_view text, Kind kind, const TextIndex* index = nullptr)
      : text_(text), index_(index), kind_(kind), present_(true) {}
  static LazyValue of_text(std::string_view text, const TextIndex* index = nullptr);   // kind taken from the text

  bool present() const noexcept { return present_; }
  Kind kind() const noexcept { return kind_; }
  bool is(Kind k) const noexcept { return present_ && kind_ == k; }

  // The system's emptiness (Value::is_empty).
  bool is_empty() const;
  // The value itself, copied out.
  Value value() const;

  // String content (WTF-8). Returns a view into the tree or the document
  // when no decoding is needed, else decodes into scratch.
  std::string_view string(std::string& scratch) const;

  // The text form of the value, appended to out: a string as it stands, an
  // integer as its decimal digits ("-0" as "0"), and every other value
  // (null, booleans, numbers with a fraction or exponent, arrays, objects)
  // as its ASCII JSON text, e.g. "null", "true", "1.5", "[1, 2]".
  void append_text_form(std::string& out) const;

  // The value's ASCII JSON text (json::write of value()), appended to out;
  // "null" when absent.
  void append_json(std::string& out) const;

  // Arrays: the first element, absent when the array is empty.
  LazyValue first_element() const;

 private:
  friend class LazyMembers;
  friend class LazyElements;

  const Value* tree_ = nullptr;
  std::string_view text_;
  const TextIndex* index_ = nullptr;
  // With index_: no object of this value comes before this entry.
  std::uint32_t first_object_ = 0;
  Kind kind_ = Kind::Null;
  bool present_ = false;
  bool unescaped_ = false;   // known to hold no escape
};

// The members of an object, looked up by name. A name given twice yields
// its last value, as the reader does.
class LazyMembers {
 public:
  LazyMembers() = default;   // no members
  explicit LazyMembers(const LazyValue& object) { reset(object); }
  LazyMembers(const LazyMembers&) = delete;
  LazyMembers& operator=(const LazyMembers&) = delete;

  // Takes the members of object instead (none when it is not an object).
  void reset(const LazyValue& object);

  // Absent when there is no such member.
  LazyValue find(std::string_view name) const;

  // Adds a member of a checked document; name as written between its
  // quotes, escapes included.
  void add(std::string_view name, const LazyValue& value);

 private:
  friend class LazyElements;
  struct Member {
    std::string_view name;
    LazyValue value;
  };
  // Adds the members of the checked object whose "{" is at p; returns past
  // its "}".
  const char* scan(const char* p, const char* end);
  // Takes the members that index noted for object.
  void take(const TextIndex& index, const TextIndex::ObjectEntry& object);

  // Posts and their parts have about a dozen members: those stay here, the
  // rest goes to overflow_.
  static constexpr std::size_t kInline = 16;

  const Object* tree_ = nullptr;
  // Indexed text: count_ members from indexed_, of the object at slot_.
  const TextIndex* index_ = nullptr;
  const TextIndex::MemberEntry* indexed_ = nullptr;
  std::uint32_t slot_ = 0;
  // Left uninitialised: only the first count_ are ever read.
  union Slot {
    Slot() noexcept {}
    Member member;
  };
  Slot inline_[kInline];
  std::size_t count_ = 0;
  std::vector<Member> overflow_;
};

// Walks the elements of an array in order. For an element that is an
// object, its members come from the same pass over the text.
class LazyElements {
 public:
  explicit LazyElements(const LazyValue& array);
  LazyElements(const LazyElements&) = delete;
  LazyElements& operator=(const LazyElements&) = delete;

  // Moves to the next element; false past the last one.
  bool next();
  const LazyValue& element() const noexcept { return element_; }
  // The element's members; none unless it is an object.
  const LazyMembers& members() const noexcept { return members_; }

 private:
  const Array* tree_ = nullptr;
  std::size_t index_ = 0;
  const char* p_ = nullptr;
  const char* end_ = nullptr;   // the array's closing bracket
  const TextIndex* document_ = nullptr;
  std::uint32_t next_object_ = 0;   // no element object comes before this entry
  LazyValue element_;
  LazyMembers members_;
};

// Checks bytes against the reader's rules (json/reader.h) without building
// anything. True only when the reader surely accepts them; false when they
// are refused or lie outside what this check handles (very deep nesting,
// very long integers): the caller then reads them with the reader.
// When index is given, the document's objects and members are noted there
// (see TextIndex); it is emptied when the check fails. Throws only
// std::bad_alloc.
bool check_text(std::string_view bytes, TextIndex* index = nullptr);

// Writes a whole document as ASCII JSON text: the bytes that json::write
// makes of json::parse(bytes), made straight from the text without
// building its values. The text goes to out in pieces of about block bytes
// as it is made, so that a large document needs little memory besides its
// own bytes. False, with nothing given to out, when check_text() does not
// vouch for bytes: the caller then reads them with the reader (which also
// words a refusal). Throws only what out throws and std::bad_alloc.
bool rewrite_text(std::string_view bytes, const std::function<void(std::string_view)>& out,
                  std::size_t block = std::size_t{1} << 20);

// The root value of a checked document; index as filled by check_text().
LazyValue lazy_root(std::string_view checked, const TextIndex* index = nullptr);

}  // namespace json
