// Read-only access to JSON values for building cards, over either a parsed
// tree or the text of a document that check_document() has accepted.
//
// The text form lets a large response become cards without building a tree
// of every post: only the dozen members a card uses are ever decoded. Both
// forms answer every question alike, so the card code is written once.
//
// A View refers to memory it does not own (the tree or the body's bytes);
// it must not outlive it. Not synchronised; a View is used by one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace feed::detail {

class View {
 public:
  View() = default;                       // absent
  explicit View(const json::Value& value) : tree_(&value), kind_(value.kind()), present_(true) {}
  // text is exactly one value of a checked document, without surrounding
  // white space.
  View(std::string_view text, json::Kind kind) : text_(text), kind_(kind), present_(true) {}
  static View of_text(std::string_view text);   // kind taken from the text

  bool present() const noexcept { return present_; }
  json::Kind kind() const noexcept { return kind_; }
  bool is(json::Kind k) const noexcept { return present_ && kind_ == k; }

  // The system's emptiness (json::Value::is_empty).
  bool is_empty() const;
  // The value itself, copied out.
  json::Value value() const;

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
  View first_element() const;

 private:
  friend class Members;
  friend class ElementWalk;

  const json::Value* tree_ = nullptr;
  std::string_view text_;
  json::Kind kind_ = json::Kind::Null;
  bool present_ = false;
};

// The members of an object, looked up by name. A name given twice yields
// its last value, as the reader does.
class Members {
 public:
  Members() = default;   // no members
  explicit Members(const View& object) { reset(object); }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;

  // Takes the members of object instead (none when it is not an object).
  void reset(const View& object);

  // Absent when there is no such member.
  View find(std::string_view name) const;

  // Adds a member of a checked document; name as written between its
  // quotes, escapes included.
  void add(std::string_view name, const View& value);

 private:
  friend class ElementWalk;
  struct Member {
    std::string_view name;
    View value;
  };
  // Adds the members of the checked object whose "{" is at p; returns past
  // its "}".
  const char* scan(const char* p, const char* end);

  // Posts and their parts have about a dozen members: those stay here, the
  // rest goes to overflow_.
  static constexpr std::size_t kInline = 16;

  const json::Object* tree_ = nullptr;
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
class ElementWalk {
 public:
  explicit ElementWalk(const View& array);
  ElementWalk(const ElementWalk&) = delete;
  ElementWalk& operator=(const ElementWalk&) = delete;

  // Moves to the next element; false past the last one.
  bool next();
  const View& element() const noexcept { return element_; }
  // The element's members; none unless it is an object.
  const Members& members() const noexcept { return members_; }

 private:
  const json::Array* tree_ = nullptr;
  std::size_t index_ = 0;
  const char* p_ = nullptr;
  const char* end_ = nullptr;   // the array's closing bracket
  View element_;
  Members members_;
};

// Checks bytes against the reader's rules (json/reader.h) without building
// anything. True only when the reader surely accepts them; false when they
// are refused or lie outside what this check handles (very deep nesting,
// very long integers): the caller then reads them with the reader.
// When the root is an object and root_members is given, its members are
// added there, which saves a pass over the document. Throws only
// std::bad_alloc.
bool check_document(std::string_view bytes, Members* root_members = nullptr);

// True when bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes) noexcept;

// The root value of a checked document.
View document_root(std::string_view checked);

// The card for a post (feed::make_card over either form), given the post's
// members.
std::optional<json::Value> make_card(const View& post, const Members& fields, std::string_view cleaned_term);
// The same card's ASCII JSON text (json::write of make_card's value),
// appended to out; false, with out untouched, when the post is skipped.
bool append_card_text(const View& post, const Members& fields, std::string_view cleaned_term, std::string& out);

}  // namespace feed::detail
