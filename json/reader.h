// Reading JSON documents from bytes.
//
// The rules: the input must be valid UTF-8 (overlong forms, encoded
// surrogates and code points above U+10FFFF are invalid) with no leading
// byte-order mark; white space is only space, tab, LF and CR; the bare words
// NaN, Infinity and -Infinity are numbers; integers of up to 4300 digits are
// kept exactly and a longer one refuses the document; a number with a
// fraction or exponent that is too large becomes +-infinity, a too small one
// rounds correctly; control characters below U+0020 inside strings are
// refused; an escaped surrogate pair becomes one code point and an unpaired
// surrogate escape stays that code point; an object that names a member
// twice keeps its first place and takes its last value. Nesting deeper than
// kMaxDepth is refused; reading never recurses on the call stack.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

inline constexpr std::size_t kMaxDepth = 10000;
inline constexpr std::size_t kMaxIntegerDigits = 4300;

// A refused document: where (byte offset from the start) and why.
class ParseError : public std::runtime_error {
 public:
  ParseError(std::size_t offset, const std::string& reason);
  std::size_t offset() const noexcept { return offset_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::size_t offset_;
  std::string reason_;
};

// Reads one document. Throws ParseError. what() reads
// "<reason> at byte <offset>".
Value parse(std::string_view bytes);

// True when bytes are well-formed UTF-8 by the rules above (no overlong
// forms, no encoded surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view bytes) noexcept;

// The text one JSON string literal (quotes included, nothing around them)
// stands for, its escapes decoded into out (replaced). An escaped surrogate
// pair becomes one code point; a lone surrogate escape stays that code
// point, so out may then be WTF-8. False, out unspecified, when literal is
// not exactly one well-formed string.
bool decode_string(std::string_view literal, std::string& out);

}  // namespace json
