#include "feed/body.h"

#include <cstdint>
#include <exception>
#include <new>
#include <optional>

#include "feed/card.h"
#include "feed/outcome.h"
#include "json/reader.h"

namespace feed {
namespace {

using Members = json::LazyMembers;
using View = json::LazyValue;
using json::Kind;

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Integer:
    case Kind::Double: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

// The description goes into a log line of its own: keep it on one line.
ExchangeFailure refused(std::string reason) {
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return ExchangeFailure(Estado::resposta_invalida, reason);
}

}  // namespace

namespace detail {
namespace {

// Calls take(item, its members) for each item of the response, in order.
// Returns the failure's reason, or nullopt.
template <class Take>
std::optional<std::string> for_each_item(const View& root, bool first_page, Take take) {
  auto take_all = [&](const View& array) {
    for (json::LazyElements walk(array); walk.next();) take(walk.element(), walk.members());
  };
  if (root.is(Kind::Array)) {
    take_all(root);
  } else if (root.is(Kind::Object)) {
    Members root_members(root);
    View timeline = root_members.find("timeline");
    View pinned = root_members.find("pinned");
    bool pinned_first = first_page && pinned.is(Kind::Object) && !pinned.is_empty();
    if (timeline.present() && !timeline.is(Kind::Array)) {
      Kind k = timeline.kind();
      if (k != Kind::Object && k != Kind::String) {
        return std::string("the timeline is ") + kind_name(k) + ", not a list of posts";
      }
      if (pinned_first) {
        return std::string("the timeline is ") + kind_name(k) + ", not a list of posts to put the pinned post before";
      }
    }
    if (pinned_first) take(pinned, Members(pinned));
    if (timeline.is(Kind::Array)) take_all(timeline);
  }
  return std::nullopt;
}

}  // namespace

void cards_from(const View& root, std::string_view cleaned_term, bool first_page, CardsOut& out) {
  std::string& text = out.text;
  text += '[';
  std::optional<std::string> refusal =
      for_each_item(root, first_page, [&](const View& item, const Members& fields) {
        std::size_t mark = text.size();
        if (out.count != 0) text += ", ";
        if (!append_card_text(item, fields, cleaned_term, text)) {
          text.resize(mark);
          return;
        }
        ++out.count;
        if (out.flush != nullptr && text.size() >= out.block) {
          (*out.flush)(text);
          text.clear();
        }
      });
  if (refusal) throw refused(std::move(*refusal));
  text += ']';
  if (out.flush != nullptr) {
    (*out.flush)(text);
    text.clear();
  }
}

CardsText cards_from(const View& root, std::string_view cleaned_term, bool first_page) {
  CardsOut out;
  cards_from(root, cleaned_term, first_page, out);
  return {std::move(out.text), out.count};
}

}  // namespace detail

namespace {

void write_cards(std::string_view body, std::string_view cleaned_term, bool first_page, detail::CardsOut& out) {
  try {
    // Most bodies pass the quick check and become cards straight from their
    // text; whatever it can't vouch for goes through the full reader, which
    // also words the refusal.
    json::TextIndex index;
    if (json::check_text(body, &index)) {
      detail::cards_from(json::lazy_root(body, &index), cleaned_term, first_page, out);
      return;
    }
    json::Value root = json::parse(body);
    detail::cards_from(View(root), cleaned_term, first_page, out);
  } catch (const ExchangeFailure&) {
    throw;
  } catch (const json::ParseError& e) {
    throw refused(std::string("the body is not readable JSON: ") + e.what());
  } catch (const std::bad_alloc&) {
    throw refused("the body is too large to read");
  } catch (const std::exception& e) {
    throw refused(std::string("the body can't be turned into cards: ") + e.what());
  }
}

}  // namespace

CardsText body_to_cards(std::string_view body, std::string_view cleaned_term, bool first_page) {
  detail::CardsOut out;
  // Cards are seldom more than twice the size of the posts they come from.
  // Room is reserved, not filled: pages the text never reaches are never
  // touched, and the text is not copied as it grows.
  if (body.size() <= SIZE_MAX / 4) out.text.reserve(2 * body.size() + 64);
  write_cards(body, cleaned_term, first_page, out);
  return {std::move(out.text), out.count};
}

std::size_t body_to_cards(std::string_view body, std::string_view cleaned_term, bool first_page,
                          const std::function<void(std::string_view)>& write, std::size_t block) {
  detail::CardsOut out;
  out.flush = &write;
  out.block = block;
  // One piece and the card that passes its end.
  out.text.reserve(block + block / 2);
  write_cards(body, cleaned_term, first_page, out);
  return out.count;
}

}  // namespace feed
