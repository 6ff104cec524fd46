// Text helpers over WTF-8 strings (UTF-8 in which a lone surrogate may
// stand; see json/value.h).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

// True for the white space that trimming removes: U+0009..U+000D,
// U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. Not U+200B, not U+FEFF.
bool is_white_space(char32_t c) noexcept;

// Removes white space from both ends only.
std::string trim(std::string_view s);
// Removes white space from the end only.
std::string trim_end(std::string_view s);

// Removes every "@" (U+0040).
std::string remove_at_signs(std::string_view s);

// A search term or profile name as the service request uses it: every "@"
// removed, then trimmed.
std::string clean_term(std::string_view termo);

// True when the string holds a lone surrogate (has no UTF-8 form).
bool has_lone_surrogate(std::string_view s) noexcept;

// Thrown when text without a UTF-8 form must be encoded.
class EncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Percent-encodes a query value: ASCII letters, digits, "_", ".", "-", "~"
// and "/" stay; every other byte of the UTF-8 form becomes "%XX" (uppercase
// hex). Throws EncodingError when s holds a lone surrogate.
std::string percent_encode(std::string_view s);

// "&" "<" ">" '"' "'" become "&amp;" "&lt;" "&gt;" "&quot;" "&#x27;".
std::string html_escape(std::string_view s);
void html_escape_to(std::string_view s, std::string& out);

// The code points [begin, end) of s (clamped to its length), counted as
// Unicode code points, not bytes and not UTF-16 units.
std::string slice_code_points(std::string_view s, std::size_t begin, std::size_t end);

}  // namespace text
