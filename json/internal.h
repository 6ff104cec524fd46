// Internal to the json library: shortcuts for the reader, which has already
// checked what the public constructors would check again.
#pragma once

#include <string_view>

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
};

}  // namespace json
