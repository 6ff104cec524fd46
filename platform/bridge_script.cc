#include "platform/bridge_script.h"

#include <cstdio>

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
  // An answer of megabytes comes in pieces, kept under the number that
  // answers the call.
  function read(answer) {
    if (typeof answer !== 'number') return parse(answer);
    var kept = window.__quorvelAnswers || {};
    var text = kept[answer];
    delete kept[answer];
    return parse(text);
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

// Where the pieces of a page call's argument wait for its last piece, joined
// as they come (the engine keeps such a join as a list of its parts, and
// copies it once when it is read).
constexpr std::string_view kPieces = "window.__quorvelPieces";
// Where the pieces of long answers are kept, by number, until read.
constexpr std::string_view kAnswers = "window.__quorvelAnswers";

std::string page_call_body(const std::string& function, bool if_defined, bool after_pieces) {
  std::string body(kReadJson);
  if (after_pieces) {
    body += "a = (";
    body += kPieces;
    body += " || '') + a;\n";
    body += kPieces;
    body += " = '';\n";
  }
  if (if_defined) body += "if (typeof " + function + " !== 'function') return;\n";
  body += function + "(parse(a));";
  return body;
}

std::string page_answer_piece_body(double id) {
  char number[32];
  std::snprintf(number, sizeof number, "%.0f", id);
  std::string kept = std::string(kAnswers) + "[" + number + "]";
  std::string body = "if (!";
  body += kAnswers;
  body += ") ";
  body += kAnswers;
  body += " = {};\n";
  body += kept + " = (" + kept + " || '') + a;";
  return body;
}

std::string page_piece_body() {
  std::string body(kPieces);
  body += " = (";
  body += kPieces;
  body += " || '') + a;";
  return body;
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
