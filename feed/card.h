// One raw post of the scraping service turned into a card (TweetFormatado):
// eleven members in fixed order id, name, handle, avatar, text, midia_url,
// link_post, time, replies, rts, likes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/lazy.h"
#include "json/value.h"

namespace feed {

inline constexpr std::string_view origem_rede = "https://x.com";
inline constexpr std::string_view origem_avatares = "https://ui-avatars.com";

// The card for post, or nullopt when the post must be skipped. cleaned_term
// is the request's term with every "@" removed and trimmed. Never throws for
// any shape of post.
//
// Where a value is written into a string (an id or screen name in an
// address, a count, a quoted name, a post text before a quote block), a
// string stands as it is, an integer as its digits ("-0" as "0"), and any
// other value as its ASCII JSON text: "null", "true", "1.5", "[1, 2]",
// "{\"a\": 1}". A created_at that is an array skips the post, as an object
// does: only a string is a date.
std::optional<json::Value> make_card(const json::Value& post, std::string_view cleaned_term);

namespace detail {
// The same card from a post seen through the lazy face (a tree or checked
// text), given the post's members.
std::optional<json::Value> make_card(const json::LazyValue& post, const json::LazyMembers& fields,
                                     std::string_view cleaned_term);
// The same card's ASCII JSON text (json::write of make_card's value),
// appended to out; false, with out untouched, when the post is skipped.
bool append_card_text(const json::LazyValue& post, const json::LazyMembers& fields, std::string_view cleaned_term,
                      std::string& out);
}  // namespace detail

}  // namespace feed
