// Internal to the json library: shortcuts for the reader, which has already
// checked what the public constructors would check again.
#pragma once

#include <new>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace json {

struct ValueAccess {
  // text must be a valid integer text.
  static Value integer(std::string_view text) {
    Value v;
    v.set_text(Kind::Integer, text);
    return v;
  }
  static Value string(std::string_view wtf8) {
    Value v;
    v.set_text(Kind::String, wtf8);
    return v;
  }
  // v must be null.
  static void set_text(Value& v, Kind kind, std::string_view text) { v.set_text(kind, text); }
  static std::vector<Object::Member>& members(Object& o) { return o.members_; }

  // Inline reads for the writer's loop; v must be of the kind named.
  static double number(const Value& v) noexcept { return v.d_; }
  static const Array& array(const Value& v) noexcept {
    return *std::launder(reinterpret_cast<const Array*>(v.storage_));
  }
  static const std::vector<Object::Member>& members(const Value& v) noexcept {
    return std::launder(reinterpret_cast<const Object*>(v.storage_))->members_;
  }
};

}  // namespace json
