// A document's text with its long strings carried apart, for a reader that
// takes a string of megabytes far better as a string of its own than inside
// JSON text (a web page's JSON.parse, which costs tens of milliseconds a
// megabyte where the text holds escapes).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace json {

struct StringsApart {
  // The text, with null where each string was.
  std::string json;
  // JSON text: for each string, the member names and array indexes that
  // lead to its place, outermost first ([] for the document itself); "[]"
  // when none was taken out.
  std::string paths;
  // Their values, UTF-8, in the order of paths.
  std::vector<std::string> strings;
};

// Takes out of the JSON text every string value whose literal (quotes
// included) is longer than min_bytes, except one that a string of its own
// can't carry as it is (U+0000, a lone surrogate) or that lies under a
// member name other than plain printable ASCII (and not "__proto__"), which
// a page could not place by name. Member names stay. Text that is not
// well-formed (as far as strings and nesting go) is kept whole. Pure; any
// thread.
StringsApart take_out_long_strings(std::string text, std::size_t min_bytes);

}  // namespace json
