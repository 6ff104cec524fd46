// One raw post of the scraping service turned into a card (TweetFormatado):
// eleven members in fixed order id, name, handle, avatar, text, midia_url,
// link_post, time, replies, rts, likes.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.h"

namespace feed {

inline constexpr std::string_view origem_rede = "https://x.com";
inline constexpr std::string_view origem_avatares = "https://ui-avatars.com";

// The card for post, or nullopt when the post must be skipped. cleaned_term
// is the request's term with every "@" removed and trimmed. Never throws for
// any shape of post.
std::optional<json::Value> make_card(const json::Value& post, std::string_view cleaned_term);

}  // namespace feed
