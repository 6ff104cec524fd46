/*
 * Chooses the column text by the value's kind; the two throws cover what has no such text.
 */
#include "store/stored_text.h"

#include <stdexcept>

#include "json/writer.h"

namespace store {

std::optional<std::string> stored_text(const json::Value& value, std::string_view what) {
  switch (value.kind()) {
    case json::Kind::Null:
      return std::nullopt;
    case json::Kind::Bool:
      return value.as_bool() ? "1" : "0";
    case json::Kind::Integer:
      // as_int64() is empty when the number doesn't fit, so 99999999999999999999 reaches the throw
      // instead of being stored wrapped or rounded.
      if (auto i = value.as_int64()) return std::to_string(*i);
      throw std::invalid_argument(std::string(what) + " is an integer outside the signed 64-bit range");
    case json::Kind::Double: {
      std::string text;
      json::write_double_to(value.as_double(), text);
      return text;
    }
    case json::Kind::String:
      return std::string(value.as_string());
    case json::Kind::Array:
    case json::Kind::Object:
      break;
  }
  throw std::invalid_argument(std::string(what) + " can't be an array or an object");
}

}  // namespace store
