// The service's response body turned into the list of cards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/lazy.h"
#include "json/value.h"

namespace feed {

struct BodyResult {
  bool ok = false;
  json::Value cards;    // array of TweetFormatado when ok
  std::string reason;   // one line saying why, when not ok
};

// Pure: reads body (bytes) by the JSON reading rules, takes the items (object
// form with `timeline` and, for the first page only, `pinned` first; array
// form; anything else no items) and makes a card of each. Fails exactly where
// the request must write its failure line. Never throws.
BodyResult body_to_cards(std::string_view body, std::string_view cleaned_term, bool first_page);

struct CardsText {
  bool ok = false;
  std::string text;        // json::write of the cards when ok
  std::size_t count = 0;   // how many cards
  std::string reason;      // as BodyResult::reason
};

// body_to_cards with the cards written as ASCII JSON text, made straight
// from the body without building the cards as values first. Never throws.
CardsText body_to_cards_text(std::string_view body, std::string_view cleaned_term, bool first_page);

namespace detail {
// The step after reading: the cards of a response whose root value is root.
BodyResult cards_from(const json::LazyValue& root, std::string_view cleaned_term, bool first_page);
// The same cards as text; expected_size is room to reserve for it.
CardsText cards_text_from(const json::LazyValue& root, std::string_view cleaned_term, bool first_page,
                          std::size_t expected_size);
}  // namespace detail

}  // namespace feed
