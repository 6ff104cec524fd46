#include "platform/bridge_script.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "json/reader.h"

namespace platform {
namespace {

// Calls travel as text the script writes itself, so object member order
// survives. Answers may hold the bare words NaN, Infinity and -Infinity,
// which JSON.parse refuses: those are swapped for a marker string absent
// from the text, then restored by a reviver. The writer on the native side
// never escapes ASCII letters or "_", so no string value in the answer can
// decode to the marker.
constexpr std::string_view kHead = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers ? handlers.)JS";
constexpr std::string_view kMiddle = R"JS( : null;
  var names = )JS";
constexpr std::string_view kTail = ";";

// parse(text): JSON text that may hold NaN, Infinity and -Infinity. Part of
// the bridge script and of every page call's body.
constexpr std::string_view kReadJson = R"JS(
  var words = { 'NaN': NaN, 'Infinity': Infinity, '-Infinity': -Infinity };
  function parseNonFinite(text) {
    var marker = '__quorvel_number_';
    while (text.indexOf(marker) >= 0) marker += '_';
    var out = [], start = 0, inString = false;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (inString) {
        if (c === 92) i++;
        else if (c === 34) inString = false;
        continue;
      }
      if (c === 34) { inString = true; continue; }
      var word = null;
      if (text.startsWith('NaN', i)) word = 'NaN';
      else if (text.startsWith('Infinity', i)) word = 'Infinity';
      else if (text.startsWith('-Infinity', i)) word = '-Infinity';
      if (word === null) continue;
      out.push(text.slice(start, i), '"', marker, word, '"');
      i += word.length - 1;
      start = i + 1;
    }
    out.push(text.slice(start));
    return JSON.parse(out.join(''), function (key, value) {
      if (typeof value === 'string' && value.startsWith(marker)) return words[value.slice(marker.length)];
      return value;
    });
  }
  function parse(text) {
    try { return JSON.parse(text); } catch (e) { return parseNonFinite(text); }
  }
)JS";

constexpr std::string_view kCalls = R"JS(  function call(name, args) {
    if (!handler) return Promise.reject(new Error(name + ': the bridge is not available'));
    var text;
    try {
      text = JSON.stringify(args);
    } catch (e) {
      return Promise.reject(new Error(name + ': the arguments can\'t be sent: ' + e.message));
    }
    return handler.postMessage(name + '\n' + text).then(read);
  }
  // An answer of megabytes reaches the page ahead of the call's answer,
  // which is then the number its value is kept under.
  function read(answer) {
    if (typeof answer !== 'number') return parse(answer);
    var kept = window.__quorvelAnswers || {};
    var entry = kept[answer] || {error: new Error('the answer was lost')};
    delete kept[answer];
    if ('error' in entry) throw entry.error;
    return entry.value;
  }
  var api = {};
  names.forEach(function (name) {
    api[name] = function () { return call(name, Array.prototype.slice.call(arguments)); };
  });
  window.Api = Object.freeze(api);
})();
)JS";

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string bridge_script(std::string_view handler_name, const std::vector<std::string>& names) {
  std::string list = "[";
  for (const std::string& n : names) {
    if (list.size() > 1) list += ", ";
    list += json_string(n);
  }
  list += "]";
  std::string s(kHead);
  s += handler_name;
  s += kMiddle;
  s += list;
  s += kTail;
  s += kReadJson;
  s += kCalls;
  return s;
}

// Where the pieces of a page value's JSON text wait for its last piece,
// joined as they come (the engine keeps such a join as a list of its parts,
// and copies it once when it is read), and where the strings taken out of
// it wait, the same way.
constexpr std::string_view kPieces = "window.__quorvelPieces";
constexpr std::string_view kStrings = "window.__quorvelStrings";
// Where long answers are kept, by number, until the bridge script reads them.
constexpr std::string_view kAnswers = "window.__quorvelAnswers";

// Makes `v`, the value, from `a`, the (last piece of its) JSON text, and the
// strings taken out of it, whose places `p` lists.
std::string value_from_pieces(bool after_pieces, bool with_strings) {
  std::string body(kReadJson);
  if (after_pieces) {
    body += "a = (" + std::string(kPieces) + " || '') + a;\n";
    body += std::string(kPieces) + " = '';\n";
  }
  if (with_strings) {
    body += "var strings = " + std::string(kStrings) + " || [];\n";
    body += std::string(kStrings) + " = [];\n";
  }
  body += "var v = parse(a);\n";
  if (with_strings) {
    body += R"JS(JSON.parse(p).forEach(function (path, i) {
  var s = strings[i] || '';
  if (!path.length) { v = s; return; }
  var o = v;
  for (var j = 0; j + 1 < path.length; j++) o = o[path[j]];
  o[path[path.length - 1]] = s;
});
)JS";
  }
  return body;
}

std::string page_call_body(const std::string& function, bool if_defined, bool after_pieces, bool with_strings) {
  if (!after_pieces && !with_strings) {
    std::string body(kReadJson);
    if (if_defined) body += "if (typeof " + function + " !== 'function') return;\n";
    body += function + "(parse(a));";
    return body;
  }
  std::string body = value_from_pieces(after_pieces, with_strings);
  if (if_defined) body += "if (typeof " + function + " !== 'function') return;\n";
  body += function + "(v);";
  return body;
}

std::string page_answer_body(double id, bool after_pieces, bool with_strings) {
  char number[32];
  std::snprintf(number, sizeof number, "%.0f", id);
  // A value the page can't make is kept as the failure it met, which the
  // bridge script's promise rejects with.
  std::string body = "var kept = " + std::string(kAnswers) + " || (" + std::string(kAnswers) + " = {});\n";
  body += "try {\n" + value_from_pieces(after_pieces, with_strings);
  body += "kept[" + std::string(number) + "] = {value: v};\n";
  body += "} catch (e) { kept[" + std::string(number) + "] = {error: e}; }";
  return body;
}

std::string page_piece_body() {
  std::string body(kPieces);
  body += " = (";
  body += kPieces;
  body += " || '') + a;";
  return body;
}

std::string page_string_piece_body(std::size_t index) {
  std::string at = std::string(kStrings) + "[" + std::to_string(index) + "]";
  return "if (!" + std::string(kStrings) + ") " + std::string(kStrings) + " = [];\n" + at + " = (" + at +
         " || '') + a;";
}

namespace {

// The index just past the string literal that starts at text[at] (a quote),
// or npos when it does not end.
std::size_t literal_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The text a string literal (quotes included) stands for, as UTF-8. False
// for what a string argument can't carry as it is: U+0000, a lone
// surrogate, a malformed literal.
bool decode_literal(std::string_view literal, std::string& out) {
  return json::decode_string(literal, out) && out.find('\0') == std::string::npos && json::is_utf8(out);
}

// A member name the page's placing code may use as it is.
bool plain_name(std::string_view name) {
  if (name.empty() || name == "__proto__") return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

PageText take_out_long_strings(std::string json, std::size_t min_bytes) {
  PageText out;
  struct Level {
    bool object = false;
    bool name_next = false;
    bool name_ok = false;
    std::size_t index = 0;
    std::string name;
  };
  std::vector<Level> levels;
  std::string paths = "[";
  std::string value;
  std::size_t copied = 0;
  std::string_view text = json;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{' || c == '[') {
      Level level;
      level.object = c == '{';
      level.name_next = level.object;
      levels.push_back(std::move(level));
      ++i;
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
      ++i;
    } else if (c == ',') {
      if (!levels.empty()) {
        if (levels.back().object) {
          levels.back().name_next = true;
        } else {
          ++levels.back().index;
        }
      }
      ++i;
    } else if (c == '"') {
      const std::size_t end = literal_end(text, i);
      if (end == std::string_view::npos) return {std::move(json), "[]", {}};
      std::string_view literal = text.substr(i, end - i);
      if (!levels.empty() && levels.back().object && levels.back().name_next) {
        Level& level = levels.back();
        level.name_next = false;
        level.name_ok = decode_literal(literal, level.name) && plain_name(level.name);
      } else if (literal.size() > min_bytes &&
                 std::all_of(levels.begin(), levels.end(), [](const Level& l) { return !l.object || l.name_ok; }) &&
                 decode_literal(literal, value)) {
        std::string path = "[";
        for (const Level& level : levels) {
          if (path.size() > 1) path += ',';
          path += level.object ? json_string(level.name) : std::to_string(level.index);
        }
        path += ']';
        if (paths.size() > 1) paths += ',';
        paths += path;
        out.json.append(text.substr(copied, i - copied));
        out.json += "null";
        copied = end;
        out.strings.push_back(std::move(value));
        value = std::string();
      }
      i = end;
    } else {
      ++i;
    }
  }
  if (out.strings.empty()) return {std::move(json), "[]", {}};
  out.json.append(text.substr(copied));
  out.paths = paths + "]";
  return out;
}

std::size_t piece_end(std::string_view text, std::size_t start, std::size_t max_bytes) {
  if (start >= text.size()) return text.size();
  if (text.size() - start <= max_bytes) return text.size();
  std::size_t end = start + (max_bytes == 0 ? 1 : max_bytes);
  // Back to the first byte of the sequence the cut would fall in (a
  // continuation byte is 10xxxxxx).
  std::size_t back = end;
  while (back > start && (static_cast<unsigned char>(text[back]) & 0xc0) == 0x80) --back;
  if (back > start) return back;
  // The piece would be a single cut sequence: take the whole of it.
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
  return end;
}

}  // namespace platform
