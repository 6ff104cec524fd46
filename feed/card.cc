#include "feed/card.h"

#include <optional>
#include <string>

#include "json/writer.h"
#include "text/text.h"

namespace feed {
namespace {

using json::Kind;
using View = json::LazyValue;
using Members = json::LazyMembers;

// The quote block, in the pieces that surround its three values. The page's
// stylesheet and its tests depend on this text byte for byte.
const std::string kQuoteBeforeName = "\n" + std::string(28, ' ') +
    "<div class=\"mt-2 p-2 rounded border border-white/10 bg-white/5 text-[11px] leading-tight\">\n" +
    std::string(32, ' ') + "<div class=\"flex items-center gap-1 font-bold text-white opacity-80 mb-0.5\">\n" +
    std::string(36, ' ') + "<span>";
const std::string kQuoteBeforeHandle = "</span> <span class=\"text-gray-500 font-normal\">";
const std::string kQuoteBeforeText = "</span>\n" + std::string(32, ' ') + "</div>\n" + std::string(32, ' ') +
    "<p class=\"text-gray-400\">";
const std::string kQuoteEnd = "</p>\n" + std::string(28, ' ') + "</div>\n" + std::string(28, ' ');

constexpr std::string_view kAvatarQuery = "/api/?name=";
constexpr std::string_view kAvatarStyle = "&background=1d9bf0&color=fff&bold=true&rounded=true";

std::string text_form(const View& v) {
  std::string out;
  v.append_text_form(out);
  return out;
}

// Text form of an optional member, or fallback when it is absent.
std::string text_form_or(const View& v, std::string_view fallback) {
  return v.present() ? text_form(v) : std::string(fallback);
}

View first_present(const Members& m, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    View v = m.find(n);
    if (v.present()) return v;
  }
  return View();
}

// Removes every "_normal" in one pass from left to right: an occurrence
// that only the removal brings together stays.
void append_without_normal(std::string_view s, std::string& out) {
  constexpr std::string_view kNormal = "_normal";
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(kNormal, from)) != std::string_view::npos; from = at + kNormal.size()) {
    out.append(s, from, at - from);
  }
  out.append(s, from);
}

// Writes the avatar address to out; false when the post must be skipped.
bool avatar_address(const View& avatar, const View& name, std::string_view cleaned_term, std::string& scratch,
                    std::string& out) {
  if (avatar.present() && !avatar.is_empty()) {
    if (!avatar.is(Kind::String)) return false;
    append_without_normal(avatar.string(scratch), out);
    return true;
  }
  std::string_view shown = cleaned_term;
  if (name.present()) {
    if (!name.is(Kind::String)) return false;
    shown = name.string(scratch);
  }
  if (text::has_lone_surrogate(shown)) return false;
  out.append(origem_avatares).append(kAvatarQuery).append(text::percent_encode(shown)).append(kAvatarStyle);
  return true;
}

// The first photo's address (absent stands for null), or nullopt when the
// post must be skipped.
std::optional<View> first_photo(const View& media) {
  if (!media.is(Kind::Object)) return View();
  View photos = Members(media).find("photo");
  if (!photos.is(Kind::Array)) return View();
  View first = photos.first_element();
  if (!first.present()) return View();
  if (!first.is(Kind::Object)) return std::nullopt;
  return Members(first).find("media_url_https");
}

// Appends the HTML-escaped s as the content of a JSON string.
void append_html_content(std::string_view s, std::string& out) { json::write_html_string_content_to(s, out); }

// The same for the text form of an optional member, or fallback when it is
// absent.
void append_html_content(const View& v, std::string_view fallback, std::string& scratch, std::string& out) {
  if (!v.present()) {
    append_html_content(fallback, out);
  } else if (v.is(Kind::String)) {
    append_html_content(v.string(scratch), out);
  } else {
    append_html_content(text_form(v), out);
  }
}

// A constant piece of the quote block as the content of a JSON string.
std::string json_content(std::string_view piece) {
  std::string out;
  json::write_string_content_to(piece, out);
  return out;
}

// What a card holds, before it is written. A member taken from the post as
// it stands is a View; absent ones take their defaults when it is written.
struct CardParts {
  View id;          // absent: "0"
  View name;        // absent: the term
  std::string handle;
  std::string avatar;
  View text;        // absent: html_text and the quote block, HTML-escaped
  View html_text;   // absent: no text before the quote block
  bool has_block = false;
  View quoted_name;           // absent: "Post"
  View quoted_screen_name;    // absent: ""
  View quoted_text;           // absent: ""
  View midia_url;   // absent: null
  std::string link_post;
  std::string time;
  std::string replies;
  std::string rts;
  std::string likes;
  std::string scratch;   // for decoding strings with escapes
};

// Fills parts, which is reused from card to card so that its strings keep
// their room; false when the post must be skipped.
bool card_parts(const View& post, const Members& fields, std::string_view cleaned_term, CardParts& parts) {
  if (!post.is(Kind::Object)) return false;
  std::string& scratch = parts.scratch;

  View id = first_present(fields, {"tweet_id", "id_str", "id"});
  bool no_id = !id.present() || (id.is(Kind::String) && id.string(scratch) == "0");
  View post_text = first_present(fields, {"text", "full_text"});

  View author = fields.find("author");
  if (author.present() && !author.is(Kind::Object)) return false;
  Members author_fields(author);
  // "@" and the screen name, which the link takes too.
  std::string& handle = parts.handle;
  handle.assign(1, '@');
  View screen_name = author_fields.find("screen_name");
  if (screen_name.present()) {
    screen_name.append_text_form(handle);
  } else {
    handle += cleaned_term;
  }

  std::string& link_post = parts.link_post;
  link_post.assign(origem_rede);
  link_post += '/';
  if (no_id) {
    link_post += cleaned_term;
  } else {
    link_post.append(std::string_view(handle).substr(1)).append("/status/");
    id.append_text_form(link_post);
  }

  View name = author_fields.find("name");
  parts.avatar.clear();
  try {
    if (!avatar_address(author_fields.find("avatar"), name, cleaned_term, scratch, parts.avatar)) return false;
  } catch (const text::EncodingError&) {
    return false;
  }

  std::optional<View> midia_url = first_photo(fields.find("media"));
  if (!midia_url) return false;

  View quoted = fields.find("quoted");
  parts.has_block = quoted.is(Kind::Object) && !quoted.is_empty();
  if (parts.has_block) {
    Members quoted_fields(quoted);
    View quoted_author = quoted_fields.find("author");
    if (quoted_author.present() && !quoted_author.is(Kind::Object)) return false;
    Members quoted_author_fields(quoted_author);
    parts.quoted_name = quoted_author_fields.find("name");
    parts.quoted_screen_name = quoted_author_fields.find("screen_name");
    parts.quoted_text = quoted_fields.find("text");
  }
  parts.text = View();
  parts.html_text = View();
  if (!post_text.present() || post_text.is(Kind::String) || parts.has_block) {
    parts.html_text = post_text;
  } else {
    parts.text = post_text;
  }

  // A creation date that is an array is no more a date than an object is:
  // the post is skipped.
  View created_at = fields.find("created_at");
  if (!created_at.present()) {
    parts.time = "recente";
  } else if (created_at.is(Kind::String)) {
    parts.time = text::slice_code_points(created_at.string(scratch), 4, 11);
  } else {
    return false;
  }

  parts.id = id;
  parts.name = name;
  parts.midia_url = *midia_url;
  parts.replies = text_form_or(fields.find("replies"), "0");
  parts.rts = text_form_or(fields.find("retweets"), "0");
  parts.likes = text_form_or(fields.find("favorites"), "0");
  return true;
}

}  // namespace

bool append_card_text(const View& post, const Members& fields, std::string_view cleaned_term, std::string& out) {
  thread_local CardParts parts;
  // A post of megabytes leaves no lasting buffer of its size behind.
  struct Trim {
    CardParts& p;
    ~Trim() {
      constexpr std::size_t kKeep = std::size_t{1} << 16;
      for (std::string* kept : {&p.scratch, &p.handle, &p.link_post, &p.avatar}) {
        if (kept->capacity() > kKeep) std::string().swap(*kept);
      }
    }
  } trim{parts};
  if (!card_parts(post, fields, cleaned_term, parts)) return false;
  CardParts& p = parts;
  out += "{\"id\": ";
  if (p.id.present()) {
    p.id.append_json(out);
  } else {
    out += "\"0\"";
  }
  out += ", \"name\": ";
  if (p.name.present()) {
    p.name.append_json(out);
  } else {
    json::write_string_to(cleaned_term, out);
  }
  out += ", \"handle\": ";
  json::write_string_to(p.handle, out);
  out += ", \"avatar\": ";
  json::write_string_to(p.avatar, out);
  out += ", \"text\": ";
  if (p.text.present()) {
    p.text.append_json(out);
  } else {
    // The post's text and the quote block, HTML-escaped, as one string.
    static const std::string before_name = json_content(kQuoteBeforeName);
    static const std::string before_handle = json_content(kQuoteBeforeHandle);
    static const std::string before_text = json_content(kQuoteBeforeText);
    static const std::string end = json_content(kQuoteEnd);
    std::string& scratch = p.scratch;
    out += '"';
    if (p.html_text.present()) append_html_content(p.html_text, "", scratch, out);
    if (p.has_block) {
      out += before_name;
      append_html_content(p.quoted_name, "Post", scratch, out);
      out += before_handle;
      out += '@';
      append_html_content(p.quoted_screen_name, "", scratch, out);
      out += before_text;
      append_html_content(p.quoted_text, "", scratch, out);
      out += end;
    }
    out += '"';
  }
  out += ", \"midia_url\": ";
  p.midia_url.append_json(out);
  out += ", \"link_post\": ";
  json::write_string_to(p.link_post, out);
  out += ", \"time\": ";
  json::write_string_to(p.time, out);
  out += ", \"replies\": ";
  json::write_string_to(p.replies, out);
  out += ", \"rts\": ";
  json::write_string_to(p.rts, out);
  out += ", \"likes\": ";
  json::write_string_to(p.likes, out);
  out += '}';
  return true;
}

}  // namespace feed
