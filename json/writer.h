// ASCII JSON text: the one way the program writes JSON.
//
// No line breaks or indentation; members as name ": " value separated by
// ", "; array elements separated by ", "; integers digit for digit; doubles
// in the shortest digits that read back the same, positional for magnitudes
// from 1e-4 up to below 1e16 (whole values keep ".0", negative zero is
// "-0.0"), otherwise with "e", a sign and at least two exponent digits;
// NaN, Infinity and -Infinity bare. Strings escape '"' and '\\', use \n \r
// \t \b \f, and \u with four lowercase hex digits for every other character
// below U+0020 and every one from U+007F up (a supplementary character as a
// surrogate pair, a lone surrogate as its own escape). "/" is not escaped.
// The output is pure ASCII. A string built by hand from bytes that are not
// WTF-8 (the reader never makes one) has each such byte written as \ufffd.
// Writing never recurses on the call stack.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

std::string write(const Value& value);
// Appends to out (lets callers reuse a buffer).
void write_to(const Value& value, std::string& out);
// Appends one WTF-8 string as a quoted, escaped JSON string. Cheap for
// short strings when out already has room: it appends in place.
void write_string_to(std::string_view wtf8, std::string& out);
// The same without the quotes: a string may be written in pieces of whole
// characters between a '"' and a '"' that the caller appends.
void write_string_content_to(std::string_view wtf8, std::string& out);
// The same for the HTML-escaped form of wtf8: & < > " ' as &amp; &lt; &gt;
// &quot; &#x27; (text::html_escape).
void write_html_string_content_to(std::string_view wtf8, std::string& out);
// Appends a double in the format above.
void write_double_to(double d, std::string& out);

}  // namespace json
