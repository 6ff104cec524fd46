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
    return handler.postMessage(name + '\n' + text).then(parse);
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

std::string page_call_body(const std::string& function, bool if_defined) {
  std::string body(kReadJson);
  if (if_defined) body += "if (typeof " + function + " !== 'function') return;\n";
  body += function + "(parse(a));";
  return body;
}

}  // namespace platform
