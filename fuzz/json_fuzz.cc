// Whatever the reader accepts must survive a round trip: written as ASCII
// JSON text and read again it gives the same value, and writing that value
// gives the same text. The lazy face must agree with the reader: the same
// documents accepted, the same values shown.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_faces.h"
#include "json/reader.h"
#include "json/writer.h"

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
  return 0;
}
