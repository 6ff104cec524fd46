/*
 * Reads JSON from its text without building a tree. check_text() walks the bytes once and accepts
 * or refuses them, and may fill a TextIndex with the offsets of objects and their members.
 * lazy_root() then makes a view of the whole value, and LazyMembers and LazyElements step down
 * from it, taking places from the index where it has an entry and scanning the text otherwise. The
 * views rely on the earlier check and do little bounds testing, and they point into the bytes and
 * the index, so both must stay unchanged while views are in use. The same views can also stand on
 * a parsed tree. rewrite_text() runs the same check, then walks the text again and writes it in
 * the writer's form.
 */
#include "json/lazy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "json/reader.h"
#include "json/scan.h"
#include "json/writer.h"

namespace json {
namespace {

using scan::is_ws;
using scan::skip_ws;

// Deeper documents go to the reader, which has its own limit.
constexpr std::size_t kCheckedDepth = 1024;

// The content of a checked string (between its quotes), decoded into out.
void decode_escaped(std::string_view body, std::string& out) {
  // Callers reuse one buffer for many names, so what the last one left must go first.
  out.clear();
  scan::decode_escapes(body, out);
}

// Past one value of checked text starting at p.
const char* skip_value(const char* p, const char* end) noexcept {
  if (*p == '"') return scan::skip_checked_string(p + 1, end);
  if (*p == '{' || *p == '[') {
    // One counter serves both kinds of bracket, as checked text has them paired. Strings are
    // skipped whole, so a bracket inside one doesn't count: in [{"a":"]"},1] the depth goes 1, 2,
    // 1, 0 and the last bracket ends the value.
    std::size_t depth = 0;
    while (p < end) {
      char c = *p;
      if (c == '"') {
        p = scan::skip_checked_string(p + 1, end);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return end;
  }
  while (p < end && !is_ws(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
  return p;
}

// Tells the kind from the first character, so text must not be empty and must start at the value
// itself, without white space before it.
Kind kind_of(std::string_view text) noexcept {
  switch (text.front()) {
    case '"': return Kind::String;
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    case 'N':
    case 'I': return Kind::Double;
    default: break;
  }
  for (char c : text) {
    if (c == '.' || c == 'e' || c == 'E' || c == 'I') return Kind::Double;
  }
  return Kind::Integer;
}

LazyValue make_view(const char* begin, const char* end, const TextIndex* index = nullptr) {
  return LazyValue::of_text(std::string_view(begin, end - begin), index);
}

bool equals_name(std::string_view written, std::string_view name) {
  // Decoding never lengthens a name and shortens every one with an escape,
  // so most names are told apart by their length alone.
  if (written.size() < name.size()) return false;
  // Equal bytes aren't enough when there is a backslash: the three characters a\n as written
  // decode to two, so they don't match a name that really holds a backslash.
  if (written.size() == name.size()) return written == name && written.find('\\') == std::string_view::npos;
  if (written.find('\\') == std::string_view::npos) return false;
  std::string decoded;
  decode_escaped(written, decoded);
  return decoded == name;
}

// Checks one string whose opening quote is at p; returns past the closing
// quote, or nullptr. Sets escaped when the string holds an escape.
const char* check_string(const char* p, const char* end, bool& escaped) noexcept {
  scan::StringEnd s = scan::scan_string(p + 1, end);
  escaped = s.escaped;
  return s.fault == scan::Fault::None ? s.at : nullptr;
}

// Checks one number or bare word at p; returns past it, or nullptr.
const char* check_scalar(const char* p, const char* end) noexcept {
  // Besides JSON's own words, NaN, Infinity and -Infinity are accepted. A minus sign that doesn't
  // start -Infinity falls through to the number check.
  std::string_view word;
  switch (*p) {
    case 't': word = "true"; break;
    case 'f': word = "false"; break;
    case 'n': word = "null"; break;
    case 'N': word = "NaN"; break;
    case 'I': word = "Infinity"; break;
    case '-': word = "-Infinity"; break;
    default: break;
  }
  // What follows the word isn't looked at here: in "truex" this returns at the x, and check()
  // refuses it because neither a comma, a closing bracket nor the end comes next.
  if (!word.empty() && scan::starts_with(p, end, word)) return p + word.size();
  if (*p != '-' && !scan::is_digit(*p)) return nullptr;
  scan::NumberEnd n = scan::scan_number(p, end);
  if (n.fault != scan::Fault::None) return nullptr;
  // The limit is on digits, so a minus sign is taken off: -123 counts as 3. Numbers with a
  // fraction or exponent aren't held to it.
  if (n.integer && static_cast<std::size_t>(n.int_end - p) - (*p == '-' ? 1 : 0) > kMaxIntegerDigits) return nullptr;
  return n.at;
}

}  // namespace

LazyValue LazyValue::of_text(std::string_view text, const TextIndex* index) { return LazyValue(text, kind_of(text), index); }

// Finds the entry of the object whose "{" is at p, or nullptr. Entries are in order of their
// opening offsets, which both the stepping and the search need. from is where to start: an object
// with an entry before it is not found, so callers must pass a slot at or before the one sought.
const TextIndex::ObjectEntry* TextIndex::object_at(const char* p, std::uint32_t from) const noexcept {
  if (base_ == nullptr || p < base_) return nullptr;
  auto at = static_cast<std::uint64_t>(p - base_);
  // The object sought is mostly a few entries on (an object inside the
  // last one, the next element of a list); past those, search.
  const ObjectEntry* const end = objects_.data() + objects_.size();
  const ObjectEntry* it = objects_.data() + std::min<std::size_t>(from, objects_.size());
  for (int steps = 0; steps < 8 && it != end && it->open < at; ++steps) ++it;
  if (it != end && it->open < at) {
    it = std::lower_bound(it, end, at, [](const ObjectEntry& o, std::uint64_t offset) { return o.open < offset; });
  }
  return it != end && it->open == at ? it : nullptr;
}

// Without base_, object_at() finds nothing and views fall back to scanning. A LazyMembers that
// took its members from this index points into members_ and must be reset before it is used again.
void TextIndex::release() noexcept {
  base_ = nullptr;
  objects_.release();
  members_.release();
}

bool LazyValue::is_empty() const {
  // A missing value is not an empty one.
  if (!present_) return false;
  if (tree_ != nullptr) return tree_->is_empty();
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return text_ == "false";
    // Zero in either spelling, 0 or -0, has no other character; 10 has a 1 and is not empty.
    case Kind::Integer: return text_.find_first_not_of("-0") == std::string_view::npos;
    // Just the two quotes.
    case Kind::String: return text_.size() == 2;
    case Kind::Array:
    // The first character past the opening bracket that isn't white space is the closing one only
    // if nothing lies between: true for [ ], false for [[]], where it is another opening bracket.
    case Kind::Object: return *skip_ws(text_.data() + 1, text_.data() + text_.size()) == text_.back();
    case Kind::Double: break;
  }
  return value().is_empty();
}

// Makes a value of its own from the view; a missing one gives null. Arrays, objects and doubles go
// through the reader, so calling this on a large container costs a parse of all its text.
Value LazyValue::value() const {
  if (!present_) return Value();
  if (tree_ != nullptr) return *tree_;
  switch (kind_) {
    case Kind::Null: return Value();
    case Kind::Bool: return Value(text_ == "true");
    case Kind::Integer: return Value::integer_from_text(text_);
    case Kind::String: {
      std::string s;
      decode_escaped(text_.substr(1, text_.size() - 2), s);
      return Value(std::move(s));
    }
    default: return parse(text_);
  }
}

// The view must be of a string. The result points into the document, the tree or scratch, so it
// lasts no longer than these do and ends with the next use of scratch.
std::string_view LazyValue::string(std::string& scratch) const {
  if (tree_ != nullptr) return tree_->as_string();
  std::string_view body = text_.substr(1, text_.size() - 2);
  // unescaped_ is set by LazyMembers::find() from the index and saves the search for a backslash.
  // When it is false, the string may still have none.
  if (unescaped_ || body.find('\\') == std::string_view::npos) return body;
  decode_escaped(body, scratch);
  return scratch;
}

// Strings come out decoded and without quotes, unlike in append_json(); the other kinds look as
// they do in JSON, with -0 written as 0.
void LazyValue::append_text_form(std::string& out) const {
  if (kind_ == Kind::String) {
    std::string scratch;
    out += string(scratch);
    return;
  }
  if (kind_ == Kind::Integer) {
    std::string_view digits = tree_ != nullptr ? tree_->integer_text() : text_;
    out += digits == "-0" ? std::string_view("0") : digits;
    return;
  }
  if (tree_ == nullptr && (kind_ == Kind::Null || kind_ == Kind::Bool)) {
    out += text_;
    return;
  }
  write_to(value(), out);
}

void LazyValue::append_json(std::string& out) const {
  if (tree_ != nullptr) {
    write_to(*tree_, out);
    return;
  }
  switch (present_ ? kind_ : Kind::Null) {
    case Kind::Null:
      // A missing value is written as null, so the output stays valid JSON.
      out += present_ ? text_ : std::string_view("null");
      return;
    case Kind::Bool:
      out += text_;
      return;
    case Kind::Integer:
      out += text_ == "-0" ? std::string_view("0") : text_;
      return;
    case Kind::String: {
      std::string scratch;
      // Decoded and written anew rather than copied, so that the escapes are the writer's, however
      // the document spelled them.
      write_string_to(string(scratch), out);
      return;
    }
    default:
      write_to(value(), out);
      return;
  }
}

LazyValue LazyValue::first_element() const {
  if (tree_ != nullptr) {
    const Array& a = tree_->as_array();
    return a.empty() ? LazyValue() : LazyValue(a.front());
  }
  // end is the closing bracket, so reaching it means an empty array, which gives a missing value.
  const char* end = text_.data() + text_.size() - 1;
  const char* p = skip_ws(text_.data() + 1, end);
  if (p >= end) return LazyValue();
  if (*p == '{' && index_ != nullptr) {
    if (const TextIndex::ObjectEntry* o = index_->object_at(p, first_object_)) {
      // close is the offset just past the "}", so the object's end is known without walking
      // through it.
      LazyValue v(std::string_view(p, index_->base_ + o->close - p), Kind::Object, index_);
      v.first_object_ = static_cast<std::uint32_t>(o - index_->objects_.data());
      return v;
    }
  }
  LazyValue v = make_view(p, skip_value(p, end), index_);
  // Objects inside this element open no earlier than the array's own first one, so the array's
  // starting slot serves here too.
  v.first_object_ = first_object_;
  return v;
}

// Picks one of three sources: the tree, the index, or a scan that stores the members here.
// Anything but an object leaves no members. Old inline_ entries may stay, since count_ says how
// many are valid.
void LazyMembers::reset(const LazyValue& object) {
  tree_ = nullptr;
  index_ = nullptr;
  count_ = 0;
  overflow_.clear();
  if (!object.is(Kind::Object)) return;
  if (object.tree_ != nullptr) {
    tree_ = &object.tree_->as_object();
    return;
  }
  if (object.index_ != nullptr) {
    if (const TextIndex::ObjectEntry* o = object.index_->object_at(object.text_.data(), object.first_object_)) {
      take(*object.index_, *o);
      return;
    }
  }
  scan(object.text_.data(), object.text_.data() + object.text_.size());
}

// Adds the members of the object whose "{" is at p and returns past its "}", so
// LazyElements::next() learns an element's end from the same pass. The loop has no test for the
// end of the text: it relies on checked input.
const char* LazyMembers::scan(const char* p, const char* end) {
  p = skip_ws(p + 1, end);
  while (*p != '}') {
    const char* name_end = scan::skip_checked_string(p + 1, end);
    std::string_view name(p + 1, name_end - 1 - (p + 1));
    p = skip_ws(skip_ws(name_end, end) + 1, end);   // past ':'
    const char* q = skip_value(p, end);
    // These views carry no index, so containers below them are scanned as well.
    add(name, make_view(p, q));
    p = skip_ws(q, end);
    if (*p == ',') p = skip_ws(p + 1, end);
  }
  return p + 1;
}

// Copies nothing: an object's members lie together in members_, so a pointer and a count are
// enough. object must be an element of index.objects_, since its slot is worked out from its
// address. tree_ is left as it was, so reset() has to come first.
void LazyMembers::take(const TextIndex& index, const TextIndex::ObjectEntry& object) {
  index_ = &index;
  indexed_ = index.members_.data() + object.first;
  count_ = object.count;
  slot_ = static_cast<std::uint32_t>(&object - index.objects_.data());
}

LazyElements::LazyElements(const LazyValue& array) {
  if (array.tree_ != nullptr) {
    tree_ = &array.tree_->as_array();
    return;
  }
  document_ = array.index_;
  next_object_ = array.first_object_;
  // The closing bracket, not the end of the text: p_ reaching it means that no element is left.
  end_ = array.text_.data() + array.text_.size() - 1;
  p_ = skip_ws(array.text_.data() + 1, end_);
}

bool LazyElements::next() {
  if (tree_ != nullptr) {
    if (index_ >= tree_->size()) return false;
    element_ = LazyValue((*tree_)[index_++]);
    members_.reset(element_);
    return true;
  }
  // Needed before take() or scan(), which don't clear what was there, and it keeps an element that
  // isn't an object from showing the members of the one before.
  members_.reset(LazyValue());
  if (p_ >= end_) return false;
  const char* q;
  if (*p_ == '{') {
    const TextIndex::ObjectEntry* o = document_ != nullptr ? document_->object_at(p_, next_object_) : nullptr;
    if (o != nullptr) {
      members_.take(*document_, *o);
      q = document_->base_ + o->close;
    } else {
      q = members_.scan(p_, end_);
    }
    element_ = LazyValue(std::string_view(p_, q - p_), Kind::Object, document_);
    if (o != nullptr) {
      element_.first_object_ = members_.slot_;
      // The next element's entry comes after this one's. Entries of objects nested in this element
      // may lie between, and object_at() passes over them.
      next_object_ = members_.slot_ + 1;
    }
  } else {
    q = skip_value(p_, end_);
    element_ = make_view(p_, q, document_);
  }
  p_ = skip_ws(q, end_);
  if (p_ < end_ && *p_ == ',') p_ = skip_ws(p_ + 1, end_);
  return true;
}

// Searches from the last member back, so that a repeated name gives its last value: a in
// {"a":1,"a":2} is 2.
LazyValue LazyMembers::find(std::string_view name) const {
  if (tree_ != nullptr) {
    const Value* v = tree_->find(name);
    return v != nullptr ? LazyValue(*v) : LazyValue();
  }
  if (index_ != nullptr) {
    const char* base = index_->base_;
    for (std::size_t i = count_; i-- > 0;) {
      const TextIndex::MemberEntry& m = indexed_[i];
      const char* written = base + m.name;
      bool same;
      // The escape mark shares the field with the size and must be masked off before the size is
      // used. Names without it are compared as they stand.
      if ((m.name_size & TextIndex::kEscaped) != 0) {
        same = equals_name(std::string_view(written, m.name_size & ~TextIndex::kEscaped), name);
      } else {
        same = std::string_view(written, m.name_size) == name;
      }
      if (same) {
        LazyValue v = make_view(base + m.value, base + (m.value_end & ~TextIndex::kEscaped), index_);
        // Any object in the value opens after this object's own "{", so its entry can't come
        // before the next slot.
        v.first_object_ = slot_ + 1;
        v.unescaped_ = (m.value_end & TextIndex::kEscaped) == 0;
        return v;
      }
    }
    return LazyValue();
  }
  // overflow_ holds the members that came after the inline ones, so it is searched first to let
  // the last one win.
  for (auto it = overflow_.rbegin(); it != overflow_.rend(); ++it) {
    if (equals_name(it->name, name)) return it->value;
  }
  for (std::size_t i = count_; i-- > 0;) {
    if (equals_name(inline_[i].member.name, name)) return inline_[i].member.value;
  }
  return LazyValue();
}

void LazyMembers::add(std::string_view name, const LazyValue& value) {
  if (count_ < kInline) {
    inline_[count_++].member = {name, value};
  } else {
    overflow_.push_back({name, value});
  }
}

namespace {

// check_text(), noting objects and members there unless they are null,
// and the offsets of the objects that name a member twice in repeated
// unless it is null.
template <class ObjectList, class MemberList>
bool check(std::string_view bytes, ObjectList* objects, MemberList* members,
           std::vector<std::size_t>* repeated = nullptr) {
  const bool indexing = objects != nullptr;
  const char* const begin = bytes.data();
  const char* p = begin;
  const char* end = p + bytes.size();
  // 32 bits are enough because this is called only while indexing, and check_text() doesn't index
  // more than kMaxIndexed bytes.
  auto offset = [begin](const char* at) { return static_cast<std::uint32_t>(at - begin); };
  // An open container. For an object being indexed, also its entry and the
  // member whose value is being checked.
  struct Open {
    bool object;
    std::uint32_t slot;           // in *objects
    std::size_t pending_from;     // its members so far, in pending
    TextIndex::MemberEntry member;
    const char* at;               // its "{", when looking for repeated names
    std::size_t names_from;       // its names so far, in names
  };
  // The open containers, innermost last.
  class Stack {
   public:
    bool empty() const noexcept { return size_ == 0; }
    bool full() const noexcept { return size_ == kCheckedDepth; }
    Open& push_back(bool object) noexcept {
      // The other fields keep what an earlier container left. open_object() sets those that are
      // needed for an object, and for an array they aren't read. The caller must have tested
      // full().
      open_[size_].object = object;
      return open_[size_++];
    }
    void pop_back() noexcept { --size_; }
    Open& back() noexcept { return open_[size_ - 1]; }

   private:
    Open open_[kCheckedDepth];
    std::size_t size_ = 0;
  } open;
  // The members of the open objects, innermost last: an object's members
  // move to *members together when it closes.
  std::vector<TextIndex::MemberEntry> pending;
  // The string value just checked holds an escape.
  bool value_escaped = false;
  // The names of the open objects, innermost last, when looking for
  // repeated names.
  struct Name {
    std::string_view written;   // between its quotes
    std::uint32_t hash;         // of the name decoded
    bool escaped;
  };
  std::vector<Name> names;
  scan::DistinctNames distinct;
  std::string decoded, other;

  // A member's name and colon at p; the member's value follows.
  auto read_name = [&]() {
    const char* name = p;
    bool escaped = false;
    if (p >= end || *p != '"' || (p = check_string(p, end, escaped)) == nullptr) return false;
    const char* name_end = p - 1;
    p = skip_ws(p, end);
    if (p >= end || *p != ':') return false;
    p = skip_ws(p + 1, end);
    if (indexing) {
      TextIndex::MemberEntry& m = open.back().member;
      m.name = offset(name + 1);
      // The size leaves out both quotes. For "ab":1 with its opening quote at offset 10, name is
      // 11, the closing quote is at 13, the size is 2 and value is 15.
      m.name_size = offset(name_end) - m.name;
      if (escaped) m.name_size |= TextIndex::kEscaped;
      m.value = offset(p);
    }
    if (repeated != nullptr) {
      std::string_view written(name + 1, static_cast<std::size_t>(name_end - (name + 1)));
      if (!escaped) {
        names.push_back({written, scan::name_hash(written, static_cast<std::size_t>(end - written.data())), false});
      } else {
        decode_escaped(written, decoded);
        names.push_back({written, scan::name_hash(decoded, decoded.size()), true});
      }
    }
    return true;
  };
  auto open_object = [&](Open& o) {
    o.at = p;
    o.names_from = names.size();
    if (!indexing) return;
    o.slot = static_cast<std::uint32_t>(objects->size());
    o.pending_from = pending.size();
    // Added at the opening, with the rest filled in by close_object(), so that entries stand in
    // order of their opening offsets, as object_at() needs.
    objects->push_back({offset(p), 0, 0, 0});
  };
  // The object o closes with the "}" at p.
  auto close_object = [&](const Open& o) {
    if (repeated != nullptr) {
      const Name* first = names.data() + o.names_from;
      const std::size_t n = names.size() - o.names_from;
      distinct.find(
          n, [first](std::size_t i) { return first[i].hash; },
          [&](std::size_t i, std::size_t j) {
            const Name& a = first[i];
            const Name& b = first[j];
            // Decoding is left for names whose hashes agree and of which at least one has an
            // escape.
            if (a.hash != b.hash) return false;
            if (!a.escaped && !b.escaped) return a.written == b.written;
            decode_escaped(a.written, decoded);
            decode_escaped(b.written, other);
            return decoded == other;
          });
      if (distinct.size() != n) repeated->push_back(static_cast<std::size_t>(o.at - begin));
      // Leaves the enclosing object's names last again.
      names.resize(o.names_from);
    }
    if (!indexing) return;
    // Looked up by slot, as the list may have grown and moved since the object opened.
    TextIndex::ObjectEntry& entry = objects->data()[o.slot];
    entry.close = offset(p + 1);
    entry.first = static_cast<std::uint32_t>(members->size());
    entry.count = static_cast<std::uint32_t>(pending.size() - o.pending_from);
    // Inner objects close first and so come first in *members. For {"a":{"b":1},"c":2} the list is
    // b, a, c: the inner entry has first 0 and count 1, the outer one first 1 and count 2.
    members->append(pending.data() + o.pending_from, pending.data() + pending.size());
    pending.resize(o.pending_from);
  };

  p = skip_ws(p, end);
  for (;;) {
    // A value starts at p.
    if (p >= end) return false;
    if (*p == '{' || *p == '[') {
      // With 1024 containers open, one more gives false, though the text may be good JSON.
      if (open.full()) return false;
      bool object = *p == '{';
      Open& o = open.push_back(object);
      if (object) open_object(o);
      p = skip_ws(p + 1, end);
      // An empty container is handled here alone. After a comma a value or name must follow, so
      // [1,] is refused.
      if (p < end && *p == (object ? '}' : ']')) {
        if (object) close_object(o);
        open.pop_back();
        ++p;
      } else {
        if (object && !read_name()) return false;
        continue;
      }
    } else if (*p == '"') {
      if ((p = check_string(p, end, value_escaped)) == nullptr) return false;
    } else {
      if ((p = check_scalar(p, end)) == nullptr) return false;
    }
    // A value ended at p: close containers until another value follows.
    for (;;) {
      // The value that ended belongs to the innermost open object, whose member has kept the name
      // since read_name(), even if the value was itself a container.
      if (indexing && !open.empty() && open.back().object) {
        TextIndex::MemberEntry m = open.back().member;
        m.value_end = offset(p) | (value_escaped ? TextIndex::kEscaped : 0);
        pending.push_back(m);
      }
      // Cleared so that the containers closing after this string aren't marked as escaped.
      value_escaped = false;
      p = skip_ws(p, end);
      // After the root value nothing but white space may follow.
      if (open.empty()) return p == end;
      if (p >= end) return false;
      Open& o = open.back();
      if (*p == (o.object ? '}' : ']')) {
        if (o.object) close_object(o);
        open.pop_back();
        ++p;
        continue;
      }
      if (*p != ',') return false;
      p = skip_ws(p + 1, end);
      if (o.object && !read_name()) return false;
      break;
    }
  }
}

}  // namespace

bool check_text(std::string_view bytes, TextIndex* index) {
  if (index == nullptr || bytes.size() > TextIndex::kMaxIndexed) {
    // Too large to index: the text is still checked, and the emptied index can't pass for one of
    // these bytes.
    if (index != nullptr) index->release();
    return check<decltype(index->objects_), decltype(index->members_)>(bytes, nullptr, nullptr);
  }
  index->release();
  // Real documents hold a member in every few dozen bytes, an object in
  // every few hundred.
  index->objects_.expect(bytes.size() / 128);
  index->members_.expect(bytes.size() / 24);
  // A failed check leaves a half-filled index, which is emptied.
  if (!check(bytes, &index->objects_, &index->members_)) {
    index->release();
    return false;
  }
  // Set last, once the entries are complete. The index keeps the address, not a copy, so the bytes
  // must stay where they are.
  index->base_ = bytes.data();
  return true;
}

// Returns false before out has been called at all, since the whole text is checked first. block is
// a threshold, not a limit: text is handed over after the value that brings it there, so one long
// string makes a longer piece.
bool rewrite_text(std::string_view bytes, const std::function<void(std::string_view)>& out, std::size_t block) {
  // Objects that name a member twice keep the first place and take the
  // last value; those few are read whole and written from their values.
  std::vector<std::size_t> repeated;
  if (!check<decltype(TextIndex::objects_), decltype(TextIndex::members_)>(bytes, nullptr, nullptr, &repeated)) {
    return false;
  }
  // Objects are noted as they close, inner before outer, but the walk below meets them as they
  // open. In {"a":{"b":1,"b":2},"a":3} the offsets come as 5, 0 and are needed as 0, 5.
  std::sort(repeated.begin(), repeated.end());
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  std::string text;
  text.reserve(block + 4096);
  std::string decoded;
  // The open containers, innermost last: true for an object.
  std::vector<bool> open;
  std::size_t next_repeated = 0;
  auto put_string = [&](const char* quote) {
    const char* after = scan::skip_checked_string(quote + 1, end);
    std::string_view body(quote + 1, static_cast<std::size_t>(after - 1 - (quote + 1)));
    if (body.find('\\') == std::string_view::npos) {
      write_string_to(body, text);
    } else {
      decode_escaped(body, decoded);
      write_string_to(decoded, text);
    }
    return after;
  };
  // A member's name at p and its colon; returns where its value starts.
  auto put_name = [&](const char* p) {
    p = skip_ws(put_string(p), end);
    text += ": ";
    return skip_ws(p + 1, end);
  };

  const char* p = skip_ws(begin, end);
  for (;;) {
    // A value starts at p.
    switch (*p) {
      case '{':
        if (next_repeated < repeated.size() && repeated[next_repeated] == static_cast<std::size_t>(p - begin)) {
          const char* after = skip_value(p, end);
          write_to(parse(std::string_view(p, static_cast<std::size_t>(after - p))), text);
          // Passes this object and any repeated ones inside it, which were written along with it;
          // otherwise the next match would wait on an offset already behind.
          while (next_repeated < repeated.size() && repeated[next_repeated] < static_cast<std::size_t>(after - begin)) {
            ++next_repeated;
          }
          p = after;
          break;
        }
        text += '{';
        p = skip_ws(p + 1, end);
        if (*p == '}') {
          text += '}';
          ++p;
          break;
        }
        open.push_back(true);
        p = put_name(p);
        continue;
      case '[':
        text += '[';
        p = skip_ws(p + 1, end);
        if (*p == ']') {
          text += ']';
          ++p;
          break;
        }
        open.push_back(false);
        continue;
      case '"':
        p = put_string(p);
        break;
      case 't':
        text += "true";
        // The text is checked, so the first letter settles the word and its length can be stepped
        // over.
        p += 4;
        break;
      case 'f':
        text += "false";
        p += 5;
        break;
      case 'n':
        text += "null";
        p += 4;
        break;
      case 'N':
        text += "NaN";
        p += 3;
        break;
      case 'I':
        text += "Infinity";
        p += 8;
        break;
      default: {
        if (p[0] == '-' && p + 1 < end && p[1] == 'I') {
          text += "-Infinity";
          p += 9;
          break;
        }
        double quick = 0;
        if (const char* after = scan::quick_number(p, end, quick)) {
          write_double_to(quick, text);
          p = after;
          break;
        }
        const scan::NumberEnd n = scan::scan_number(p, end);
        if (n.integer) {
          // Integers are copied digit by digit, not taken through a double, so long ones lose
          // nothing.
          std::string_view digits(p, static_cast<std::size_t>(n.at - p));
          text += digits == "-0" ? std::string_view("0") : digits;
        } else {
          write_double_to(scan::to_double(p, n), text);
        }
        p = n.at;
        break;
      }
    }
    // A value ended at p: close the containers that end with it.
    if (text.size() >= block) {
      // out gets a view of text, which is cleared right after, so it must use or copy the bytes
      // before it returns.
      out(text);
      text.clear();
    }
    for (;;) {
      p = skip_ws(p, end);
      if (open.empty()) {
        if (!text.empty()) out(text);
        return true;
      }
      if (*p == ',') {
        text += ", ";
        p = skip_ws(p + 1, end);
        if (open.back()) p = put_name(p);
        break;
      }
      text += *p;   // the closing bracket or brace
      ++p;
      open.pop_back();
    }
  }
}

// checked must have passed check_text(), and index, if given, must have been made from these same
// bytes. White space is trimmed at both ends because the views take the first and last characters
// for the value's own quotes or brackets.
LazyValue lazy_root(std::string_view checked, const TextIndex* index) {
  const char* p = skip_ws(checked.data(), checked.data() + checked.size());
  const char* end = checked.data() + checked.size();
  while (end > p && is_ws(end[-1])) --end;
  return make_view(p, end, index != nullptr && index->indexed() ? index : nullptr);
}

}  // namespace json
