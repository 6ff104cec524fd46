// The page side of the bridge, the same for every web engine that offers
// window.webkit.messageHandlers with replies (WebKitGTK, WKWebView).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Script that defines window.Api (frozen) before any page script runs: one
// method per name in methods, each posting "name\nargs-as-JSON-array" to the
// message handler handler_name and returning a promise of the answer. The
// answer is JSON text, where the bare words NaN, Infinity and -Infinity are
// read as those numbers, or, for a long one, the number its value was kept
// under in the page (page_answer_body). A call that
// can't be sent (no handler, arguments JSON.stringify refuses) rejects with
// a message that starts with the name.
std::string bridge_script(std::string_view handler_name, const std::vector<std::string>& methods);

// The body of a function of one string argument `a`, JSON text read as the
// answers above are, that calls the page's global function `function` with
// the value it denotes; with if_defined, only when the page has one. For
// the engine's call of a function with arguments passed as values, so that
// a large argument is read as data rather than compiled as script.
// With after_pieces, `a` is the last piece of the text: the pieces kept by
// page_piece_body come first. With with_strings, the strings kept by
// page_string_piece_body go in the places that the JSON text of a second
// argument `p` lists (PageText::paths).
std::string page_call_body(const std::string& function, bool if_defined, bool after_pieces = false,
                           bool with_strings = false);
// The same, but the value is kept in the page under the number id, for the
// bridge script to read when the call is answered with that number.
std::string page_answer_body(double id, bool after_pieces, bool with_strings);

// A page value (or an answer) whose text is longer than this goes in pieces
// of at most this many bytes, each a call of its own: the engine copies an
// argument through several forms on both sides (some 20-25 ms a megabyte on
// this kind of machine), and in pieces neither the window nor the page is
// held for long at a time; bridge answers and drawing go on in between.
inline constexpr std::size_t kPageCallPieceBytes = 256 * 1024;

// The body of a function of one string argument `a` that keeps it as the
// next piece of a page value's JSON text.
std::string page_piece_body();
// The same for the string taken out of it at index.
std::string page_string_piece_body(std::size_t index);

// A page value's JSON text with its long strings taken out: the page then
// reads only the rest as JSON, and takes each long string as it is (reading
// a string of megabytes from JSON text costs the page tens of milliseconds
// a megabyte where it holds escapes).
struct PageText {
  // The text, with null where each string was.
  std::string json;
  // JSON text: for each string, the member names and indexes that lead to
  // its place; "[]" when none was taken out.
  std::string paths;
  // Their values, UTF-8.
  std::vector<std::string> strings;
};
// Takes out every string value whose literal is longer than min_bytes,
// except one that a string argument can't carry as it is (U+0000, a lone
// surrogate) or that lies under a member name other than plain printable
// ASCII. Text that is not well-formed is kept whole.
PageText take_out_long_strings(std::string json, std::size_t min_bytes);

// Where the piece of text that starts at `start` ends: max_bytes on (at
// least one byte), or the text's end, moved back so that no UTF-8 sequence
// is cut.
std::size_t piece_end(std::string_view text, std::size_t start, std::size_t max_bytes);

}  // namespace platform
