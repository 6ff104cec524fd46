// Whatever the reader accepts must survive a round trip: written as ASCII
// JSON text and read again it gives the same value, and writing that value
// gives the same text. The lazy face must agree with the reader: the same
// documents accepted, the same values shown. The written text's long strings
// carried apart and put back in their places, it is the value it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_faces.h"
#include "json/long_strings.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// The value the text of `apart` and its strings make, put together as the
// page does it; false when a place can't be found.
bool put_back(const json::StringsApart& apart, json::Value& out) {
  out = json::parse(apart.json);
  const json::Value paths = json::parse(apart.paths);
  if (paths.as_array().size() != apart.strings.size()) return false;
  for (std::size_t i = 0; i < apart.strings.size(); ++i) {
    json::Value* at = &out;
    for (const json::Value& step : paths.as_array()[i].as_array()) {
      if (step.is_string() && at->is_object()) {
        at = at->as_object().find(step.as_string());
      } else if (step.is_integer() && at->is_array()) {
        const std::size_t index = std::strtoull(json::write(step).c_str(), nullptr, 10);
        at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
      } else {
        return false;
      }
      if (at == nullptr) return false;
    }
    if (!at->is_null()) return false;
    *at = json::Value(apart.strings[i]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!json_faces::disagreement(bytes).empty()) std::abort();
  json::Value value;
  try {
    value = json::parse(bytes);
  } catch (const json::ParseError&) {
    return 0;
  }
  std::string text = json::write(value);
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  json::Value again = json::parse(text);
  if (!(again == value)) std::abort();
  if (json::write(again) != text) std::abort();
  json::Value copy = again;
  if (!(copy == value)) std::abort();
  // The writer's text, as the page channel gets it (its objects name each
  // member once).
  json::Value back;
  if (!put_back(json::take_out_long_strings(text, 8), back) || !(back == value)) std::abort();
  return 0;
}
