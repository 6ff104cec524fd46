#include "json/long_strings.h"

#include <string_view>
#include <utility>

#include "json/scan.h"
#include "json/writer.h"

namespace json {
namespace {

// A member name the page's placing code may use as it is.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "__proto__") return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// One open object or array on the way down to a string.
struct Level {
  bool object = false;
  bool name_next = false;   // the next string is a member name
  bool name_ok = false;     // the current member's name is plain
  std::size_t index = 0;    // the current element, in an array
  std::string name;         // the current member's name, decoded
};

}  // namespace

StringsApart take_out_long_strings(std::string text, std::size_t min_bytes) {
  StringsApart out;
  std::vector<Level> levels;
  std::size_t unplaceable = 0;   // open objects whose current name is not plain
  std::string paths = "[";
  std::string value;
  std::size_t copied = 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  auto whole = [&text] { return StringsApart{std::move(text), "[]", {}}; };
  for (const char* p = begin; p < end;) {
    const char c = *p;
    if (c == '{' || c == '[') {
      Level level;
      level.object = c == '{';
      level.name_next = level.object;
      levels.push_back(std::move(level));
      if (c == '{') ++unplaceable;   // until its first name is read
      ++p;
    } else if (c == '}' || c == ']') {
      if (levels.empty() || levels.back().object != (c == '}')) return whole();
      if (levels.back().object && !levels.back().name_ok) --unplaceable;
      levels.pop_back();
      ++p;
    } else if (c == ',') {
      if (!levels.empty()) {
        Level& level = levels.back();
        if (level.object) {
          level.name_next = true;
        } else {
          ++level.index;
        }
      }
      ++p;
    } else if (c == '"') {
      const scan::StringEnd s = scan::scan_string(p + 1, end);
      if (s.fault != scan::Fault::None) return whole();
      const std::string_view literal(p, static_cast<std::size_t>(s.at - p));
      const std::string_view body = literal.substr(1, literal.size() - 2);
      if (!levels.empty() && levels.back().object && levels.back().name_next) {
        Level& level = levels.back();
        const bool was_ok = level.name_ok;
        level.name_next = false;
        level.name.clear();
        scan::decode_escapes(body, level.name);
        level.name_ok = plain_name(level.name);
        if (was_ok && !level.name_ok) ++unplaceable;
        if (!was_ok && level.name_ok) --unplaceable;
      } else if (literal.size() > min_bytes && unplaceable == 0) {
        // Unescaped, the scanned body is well-formed UTF-8 without control
        // characters already; decoded escapes may give U+0000 or a lone
        // surrogate, which stay in the text.
        value.clear();
        if (s.escaped) {
          scan::decode_escapes(body, value);
        } else {
          value.assign(body);
        }
        if (!s.escaped || (value.find('\0') == std::string::npos && scan::is_utf8(value))) {
          if (paths.size() > 1) paths += ',';
          paths += '[';
          for (std::size_t i = 0; i < levels.size(); ++i) {
            if (i > 0) paths += ',';
            if (levels[i].object) {
              write_string_to(levels[i].name, paths);
            } else {
              paths += std::to_string(levels[i].index);
            }
          }
          paths += ']';
          out.json.append(text, copied, static_cast<std::size_t>(p - begin) - copied);
          out.json += "null";
          copied = static_cast<std::size_t>(s.at - begin);
          out.strings.push_back(std::move(value));
          value = std::string();
        }
      }
      p = s.at;
    } else {
      ++p;
    }
  }
  if (out.strings.empty()) return whole();
  out.json.append(text, copied);
  out.paths = paths + "]";
  return out;
}

}  // namespace json
