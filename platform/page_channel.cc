#include "platform/page_channel.h"

#include <exception>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"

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
  var handler = handlers ? handlers[)JS";
constexpr std::string_view kMiddle = R"JS(] : null;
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

}  // namespace

std::string bridge_script(std::string_view handler_name, const std::vector<std::string>& names) {
  std::string list = "[";
  for (const std::string& n : names) {
    if (list.size() > 1) list += ", ";
    json::write_string_to(n, list);
  }
  list += "]";
  std::string s(kHead);
  json::write_string_to(handler_name, s);
  s += kMiddle;
  s += list;
  s += kTail;
  s += kReadJson;
  s += kCalls;
  return s;
}

namespace {

// Makes `v`, the value, from `a`, the (last piece of its) JSON text, and the
// strings carried apart, whose places `p` lists. The pieces wait in the page
// joined as they come (the engine keeps such a join as a list of its parts,
// and copies it once when it is read).
std::string value_from_pieces(bool after_pieces, bool with_strings) {
  const std::string pieces(kPagePieces), strings(kPageStrings);
  std::string body(kReadJson);
  if (after_pieces) {
    body += "a = (" + pieces + " || '') + a;\n";
    body += pieces + " = '';\n";
  }
  if (with_strings) {
    body += "var strings = " + strings + " || [];\n";
    body += strings + " = [];\n";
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

}  // namespace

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

std::string page_answer_body(std::uint64_t id, bool after_pieces, bool with_strings) {
  const std::string answers(kPageAnswers), number = std::to_string(id);
  // A value the page can't make is kept as the failure it met, which the
  // bridge script's promise rejects with.
  std::string body = "var kept = " + answers + " || (" + answers + " = {});\n";
  body += "try {\n" + value_from_pieces(after_pieces, with_strings);
  body += "kept[" + number + "] = {value: v};\n";
  body += "} catch (e) { kept[" + number + "] = {error: e}; }";
  return body;
}

std::string page_piece_body() {
  const std::string pieces(kPagePieces);
  return pieces + " = (" + pieces + " || '') + a;";
}

std::string page_string_piece_body(std::size_t index) {
  const std::string strings(kPageStrings);
  const std::string at = strings + "[" + std::to_string(index) + "]";
  return "if (!" + strings + ") " + strings + " = [];\n" + at + " = (" + at + " || '') + a;";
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

// ---- The queue ----

namespace {

// Whether a string argument carries text as it is: UTF-8 without U+0000.
bool carriable(std::string_view text) { return text.find('\0') == std::string_view::npos && json::is_utf8(text); }

}  // namespace

void PageChannel::call(const std::string& function, std::string argument_json, bool if_defined) {
  Outgoing call;
  call.function = function;
  call.if_defined = if_defined;
  if (!carriable(argument_json)) {
    // Not text a string argument can carry; as script it still can be.
    call.as_script = true;
    call.text.json = std::move(argument_json);
  } else if (argument_json.size() > kPageCallPieceBytes) {
    call.text = json::take_out_long_strings(std::move(argument_json), kLongStringBytes);
  } else {
    call.text.json = std::move(argument_json);
  }
  enqueue(std::move(call));
}

void PageChannel::answer(std::string result_json, std::function<void(PageAnswer)> reply) {
  if (result_json.size() <= kPageCallPieceBytes || !carriable(result_json)) {
    scripts_.post([this, reply = std::move(reply), text = std::move(result_json)]() mutable {
      if (closed_) return;
      reply(PageAnswer{std::move(text), 0});
    });
    return;
  }
  // The page takes an answer as long as this the way it takes a long page
  // call; the promise is then answered with the number the value is kept
  // under.
  Outgoing answer;
  answer.text = json::take_out_long_strings(std::move(result_json), kLongStringBytes);
  answer.answer = 1;   // numbered in the order the page will get it
  answer.reply = std::move(reply);
  enqueue(std::move(answer));
}

void PageChannel::enqueue(Outgoing outgoing) {
  scripts_.post([this, outgoing = std::move(outgoing)]() mutable {
    if (closed_) return;
    if (outgoing.answer > 0) outgoing.answer = ++last_answer_;
    outgoing_.push_back(std::move(outgoing));
    if (!waiting_) send();
  });
}

void PageChannel::close() {
  closed_ = true;
  // The replies go with them: their owners answer nothing more.
  std::deque<Outgoing>().swap(outgoing_);
  finishing_.reset();
  part_ = 0;
  sent_ = 0;
  waiting_ = false;
}

// Sends what waits, in order. A value that goes in pieces (each long
// string, then the text) sends its next piece and returns: the rest waits
// for taken().
void PageChannel::send() {
  while (!closed_ && !outgoing_.empty()) {
    Outgoing& next = outgoing_.front();
    json::StringsApart& text = next.text;
    if (next.as_script) {
      std::string script = next.if_defined ? "if (typeof " + next.function + " === \"function\") " : "";
      scripts_.run_async(script + next.function + "(" + text.json + ")", {}, nullptr);
      outgoing_.pop_front();
      continue;
    }
    const bool strings = !text.strings.empty();
    if (part_ < text.strings.size()) {
      const std::string_view value = text.strings[part_];
      const std::size_t end = piece_end(value, sent_, kPageCallPieceBytes);
      waiting_ = true;
      scripts_.run_async(page_string_piece_body(part_), {{"a", value.substr(sent_, end - sent_)}},
                         [this] { taken(); });
      sent_ = end;
      if (end == value.size()) {
        ++part_;
        sent_ = 0;
      }
      return;
    }
    const std::string_view json = text.json;
    const std::size_t end = piece_end(json, sent_, kPageCallPieceBytes);
    const std::string_view piece = json.substr(sent_, end - sent_);
    if (end < json.size()) {
      waiting_ = true;
      scripts_.run_async(page_piece_body(), {{"a", piece}}, [this] { taken(); });
      sent_ = end;
      return;
    }
    const bool after_pieces = sent_ > 0;
    // A short call goes without waiting for the page: the engine keeps the
    // order of what it is sent. An answer waits, to be answered after.
    const bool wait = strings || after_pieces || next.answer > 0;
    const std::string body = next.answer > 0 ? page_answer_body(next.answer, after_pieces, strings)
                                             : page_call_body(next.function, next.if_defined, after_pieces, strings);
    PageArguments args{{"a", piece}};
    if (strings) args.emplace_back("p", text.paths);
    waiting_ = wait;
    scripts_.run_async(body, args, wait ? std::function<void()>([this] { taken(); }) : nullptr);
    if (next.answer > 0) finishing_ = std::move(next);
    outgoing_.pop_front();
    part_ = 0;
    sent_ = 0;
    if (wait) return;
  }
}

void PageChannel::taken() {
  if (closed_) return;
  waiting_ = false;
  if (finishing_) {
    Outgoing done = std::move(*finishing_);
    finishing_.reset();
    done.reply(PageAnswer{{}, done.answer});
  }
  send();
}

}  // namespace platform
