// The service's response body turned into the list of cards.
//
// Failures in feed/: a function reports one by throwing. A failure of the
// exchange with the service, a refused body included, is an ExchangeFailure
// (feed/outcome.h) carrying its class; wrong arguments are
// std::invalid_argument. Only the refresh worker, which has no caller to
// tell, catches everything and reports it as a line (feed/refresh.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "json/lazy.h"

namespace feed {

// Cards as the ASCII JSON text of their array ("[]" when there are none),
// and how many there are.
struct CardsText {
  std::string text;
  std::size_t count = 0;
};

// Pure: reads body (bytes) by the JSON reading rules, takes the items (object
// form with `timeline` and, for the first page only, `pinned` first; array
// form; anything else no items) and writes the card of each, straight from
// the body's text. Throws ExchangeFailure of class resposta_invalida, with a
// one-line description, exactly where the request must write its failure
// line (a body too large to hold in memory included), and nothing else.
CardsText body_to_cards(std::string_view body, std::string_view cleaned_term, bool first_page);

// The same text handed to write in pieces as it is made, instead of kept
// whole: each piece ends after a card once it holds block bytes, and the last
// ends the list. Returns how many cards there were. A refusal of the body is
// thrown before the first piece.
std::size_t body_to_cards(std::string_view body, std::string_view cleaned_term, bool first_page,
                          const std::function<void(std::string_view)>& write, std::size_t block = 1 << 16);

namespace detail {
// Where the cards' text goes: kept whole in text, or handed to flush in
// pieces of about block bytes.
struct CardsOut {
  std::string text;
  std::size_t count = 0;
  const std::function<void(std::string_view)>* flush = nullptr;
  std::size_t block = 0;
};

// The step after reading: the cards of a response whose root value is root.
void cards_from(const json::LazyValue& root, std::string_view cleaned_term, bool first_page, CardsOut& out);
CardsText cards_from(const json::LazyValue& root, std::string_view cleaned_term, bool first_page);
}  // namespace detail

}  // namespace feed
