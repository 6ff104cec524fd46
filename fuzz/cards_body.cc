// Any bytes as a response body: cards or a one-line refusal, never a crash.
// The cards' text is pure ASCII JSON that the writer would write as it
// stands, counts its cards, and is the same bytes whether the cards were
// made straight from the checked body or through the reader's tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/body.h"
#include "feed/outcome.h"
#include "json/lazy.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool first_page = size % 2 == 0;
  feed::CardsText cards;
  try {
    cards = feed::body_to_cards(body, "a b", first_page);
  } catch (const feed::ExchangeFailure& e) {
    const std::string_view what = e.what();
    if (e.estado() != feed::Estado::resposta_invalida || what.empty() || what.find('\n') != what.npos) std::abort();
    return 0;
  }
  for (char c : cards.text) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  const json::Value values = json::parse(cards.text);
  if (json::write(values) != cards.text || values.as_array().size() != cards.count) std::abort();

  if (json::check_text(body)) {
    const json::Value root = json::parse(body);   // throws, and so fails, if the check was too lax
    if (feed::detail::cards_from(json::LazyValue(root), "a b", first_page).text != cards.text) std::abort();
  }
  return 0;
}
