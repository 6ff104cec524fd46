// One raw post of the scraping service turned into a card (TweetFormatado):
// eleven members in fixed order id, name, handle, avatar, text, midia_url,
// link_post, time, replies, rts, likes. A card is only ever made as its
// ASCII JSON text; whoever needs it as a value reads that text.
#pragma once

#include <string>
#include <string_view>

#include "json/lazy.h"

namespace feed {

inline constexpr std::string_view origem_rede = "https://x.com";
inline constexpr std::string_view origem_avatares = "https://ui-avatars.com";

// Appends the card for post (given with its members, through the lazy face:
// a tree or checked text) to out as ASCII JSON text; false, with out
// untouched, when the post must be skipped. cleaned_term is the request's
// term with every "@" removed and trimmed. Never fails for any shape of
// post (it throws only std::bad_alloc).
//
// Where a value is written into a string (an id or screen name in an
// address, a count, a quoted name, a post text before a quote block), a
// string stands as it is, an integer as its digits ("-0" as "0"), and any
// other value as its ASCII JSON text: "null", "true", "1.5", "[1, 2]",
// "{\"a\": 1}". A created_at that is an array skips the post, as an object
// does: only a string is a date.
bool append_card_text(const json::LazyValue& post, const json::LazyMembers& fields, std::string_view cleaned_term,
                      std::string& out);

}  // namespace feed
