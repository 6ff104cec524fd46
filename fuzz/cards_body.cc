// Any bytes as a response body: cards or a one-line reason, never a crash.
// The cards always write as pure ASCII JSON text that reads back the same,
// the quick path from the body's text agrees with the parsed tree, and the
// cards written straight from the body are the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "json/lazy.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool first_page = size % 2 == 0;
  const feed::BodyResult result = feed::body_to_cards(body, "a b", first_page);
  const feed::CardsText direct = feed::body_to_cards_text(body, "a b", first_page);
  if (direct.ok != result.ok || direct.reason != result.reason) std::abort();
  if (!result.ok) {
    if (result.reason.empty() || result.reason.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const std::string text = json::write(result.cards);
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  if (!(json::parse(text) == result.cards)) std::abort();
  if (direct.text != text || direct.count != result.cards.as_array().size()) std::abort();

  if (json::check_text(body)) {
    const json::Value root = json::parse(body);   // throws, and so fails, if the check was too lax
    const feed::BodyResult tree = feed::detail::cards_from(json::LazyValue(root), "a b", first_page);
    if (!tree.ok || !(tree.cards == result.cards)) std::abort();
  }
  return 0;
}
