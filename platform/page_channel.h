// The one way script and values travel between the native side and the
// page, the same for every web engine: the page's window.Api (each call
// answered through a promise), calls of the page's functions with a value,
// and answers. What a backend gives is PageScripts; everything else lives
// here and is built on every platform and under every sanitizer.
//
// A value travels as JSON text in a string argument that the page reads as
// data: a value of megabytes costs the page a JSON read, not the script
// compiler's far slower pass. Text longer than kPageCallPieceBytes goes in
// pieces, each a run of its own, the next one sent once the page has taken
// the one before, so that neither side is held for long; strings in it
// longer than kLongStringBytes go as strings of their own, the same way.
// Pieces wait in the page in three globals (kPagePieces, kPageStrings,
// kPageAnswers). Calls and answers reach the page in the order they were
// handed to the channel from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/long_strings.h"

namespace platform {

// A page value (or an answer) whose text is longer than this goes in pieces
// of at most this many bytes: the engine copies an argument through several
// forms on both sides (some 20-25 ms a megabyte on this kind of machine),
// and in pieces neither the window nor the page is held for long at a time;
// bridge answers and drawing go on in between.
inline constexpr std::size_t kPageCallPieceBytes = 256 * 1024;
// Strings whose JSON text is longer than this, in a value that goes in
// pieces, reach the page as strings of their own.
inline constexpr std::size_t kLongStringBytes = 64 * 1024;

// Named string arguments of a script run in the page: name, UTF-8 text
// without U+0000.
using PageArguments = std::vector<std::pair<std::string_view, std::string_view>>;

// What a backend gives the channel: its engine's way to run script in the
// page, and its main loop.
class PageScripts {
 public:
  virtual ~PageScripts() = default;
  // Runs body as the body of a function in the page whose parameters are
  // the names in args, each bound to a string with that text; does not wait
  // for it. Bodies run in the page in the order given. done, when not empty,
  // runs on the main thread once the page has run the body (or failed to),
  // never inside this call; when the page is gone it may never run. The
  // views in args are valid during the call only. Main thread.
  virtual void run_async(const std::string& body, const PageArguments& args, std::function<void()> done) = 0;
  // Runs task on the main thread, soon, never inside this call. Any thread;
  // after the loop has ended the task is dropped.
  virtual void post(std::function<void()> task) = 0;
};

// How a call's answer reaches the page's promise.
struct PageAnswer {
  // The JSON text the promise resolves with (bare NaN, Infinity and
  // -Infinity allowed), when kept is 0.
  std::string text;
  // Otherwise the number the page keeps the value under; the bridge script
  // resolves with the value kept there.
  std::uint64_t kept = 0;
};

class PageChannel {
 public:
  // scripts must outlive the channel and every task it posts.
  explicit PageChannel(PageScripts& scripts) : scripts_(scripts) {}
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Calls the page's global function `function` (a name of ours, never
  // outside input) with the value that argument_json denotes (JSON text;
  // bare NaN, Infinity and -Infinity allowed); with if_defined, only when
  // the page has such a function. Its result is ignored. A long text is
  // split here, on the calling thread (a worker's, ideally). Any thread.
  void call(const std::string& function, std::string argument_json, bool if_defined);

  // Carries the answer of a call from the page: reply runs on the main
  // thread with the text itself, or, for a long text, with the number the
  // page keeps its value under once the page has it (the value then goes
  // as a page call does, in order with them). Once the page is gone, reply
  // is dropped without being run. Any thread.
  void answer(std::string result_json, std::function<void(PageAnswer)> reply);

  // The page has gone for good (its view was destroyed): what waits is
  // dropped, the replies of answers included, and later calls and answers
  // are dropped too. Main thread.
  void close();

 private:
  struct Outgoing {
    std::string function;
    bool if_defined = false;
    // The value's text, long strings taken out.
    json::StringsApart text;
    // Sent as script text (text.json), which the page compiles: text that
    // a string argument can't carry.
    bool as_script = false;
    // An answer's value rather than a call: kept in the page under this
    // number (above 0), and reply run once the page has it.
    std::uint64_t answer = 0;
    std::function<void(PageAnswer)> reply;
  };

  void enqueue(Outgoing outgoing);
  void send();
  void taken();

  PageScripts& scripts_;
  // Everything below: main thread only.
  // Not yet sent, in order. Of the first one, the strings before part_ are
  // in the page already, and sent_ bytes of the one at part_ (or of the
  // text, past the last string).
  std::deque<Outgoing> outgoing_;
  std::size_t part_ = 0;
  std::size_t sent_ = 0;
  // A run the page has not yet taken; the next one waits for it.
  bool waiting_ = false;
  // An answer whose last piece is on its way.
  std::optional<Outgoing> finishing_;
  std::uint64_t last_answer_ = 0;
  bool closed_ = false;
};

// Script that defines window.Api (frozen) before any page script runs, for
// engines that offer window.webkit.messageHandlers with replies (WebKitGTK,
// WKWebView): one method per name in methods, each posting
// "name\nargs-as-JSON-array" to the message handler handler_name and
// returning a promise of the answer (PageAnswer). A call that can't be sent
// (no handler, arguments JSON.stringify refuses) rejects with a message that
// starts with the name.
std::string bridge_script(std::string_view handler_name, const std::vector<std::string>& methods);

// Where the page side keeps what travels in pieces: the pieces of a value's
// JSON text, the strings carried apart, and long answers by number.
inline constexpr std::string_view kPagePieces = "window.__quorvelPieces";
inline constexpr std::string_view kPageStrings = "window.__quorvelStrings";
inline constexpr std::string_view kPageAnswers = "window.__quorvelAnswers";

// The bodies the channel runs in the page, for the window doubles that play
// the page in tests. Each reads its string argument `a`.
//
// Calls `function` with the value `a` denotes; with after_pieces, `a` is
// the last piece of the text and the pieces kept by page_piece_body come
// first; with with_strings, the strings kept by page_string_piece_body go
// in the places that the JSON text of a second argument `p` lists
// (json::StringsApart::paths).
std::string page_call_body(const std::string& function, bool if_defined, bool after_pieces = false,
                           bool with_strings = false);
// The same, but the value is kept in the page under the number id, for the
// bridge script to resolve with.
std::string page_answer_body(std::uint64_t id, bool after_pieces, bool with_strings);
// Keeps `a` as the next piece of a value's text.
std::string page_piece_body();
// The same for the string carried apart at index.
std::string page_string_piece_body(std::size_t index);

// Where the piece of text that starts at `start` ends: max_bytes on (at
// least one byte), or the text's end, moved back so that no UTF-8 sequence
// is cut.
std::size_t piece_end(std::string_view text, std::size_t start, std::size_t max_bytes);

}  // namespace platform
