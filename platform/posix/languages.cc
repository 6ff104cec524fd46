/*
 * Turns the values of locale variables into a list of language tags. One locale is chosen first
 * and decides whether a language is named at all; then the entries of the colon-separated list are
 * filtered, converted and appended one by one, and the locale itself is converted only if they
 * yield nothing. Parsing works on views into the caller's text, which must stay alive and
 * unchanged meanwhile; the finished tags own their text.
 */
#include "platform/posix/languages.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace platform::posix {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) { return !s.empty() && std::all_of(s.begin(), s.end(), pred); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The language part of a locale name: what comes before "_", "." or "@".
std::string_view language_of(std::string_view locale) { return locale.substr(0, locale.find_first_of("_.@")); }

bool names_no_language(std::string_view locale) {
  const std::string_view language = language_of(locale);
  return language == "C" || language == "POSIX";
}

// "pt_BR.UTF-8" -> "pt-BR", "sr_RS@latin" -> "sr-Latn-RS"; nullopt for what
// is not a locale name.
std::optional<std::string> tag_of(std::string_view locale) {
  std::string_view modifier;
  // The modifier must come off before the codeset: cutting "sr_RS.UTF-8@latin" at the dot first
  // would lose "latin".
  if (std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (std::size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view territory;
  if (std::size_t underscore = locale.find('_'); underscore != std::string_view::npos) {
    territory = locale.substr(underscore + 1);
    locale = locale.substr(0, underscore);
  }
  if (locale.size() < 2 || locale.size() > 3 || !all_of(locale, letter)) return std::nullopt;
  // An empty territory passes, so "pt_" gives "pt"; three digits serve regions such as "es_419".
  if (!territory.empty() && !(territory.size() == 2 && all_of(territory, letter)) &&
      !(territory.size() == 3 && all_of(territory, digit))) {
    return std::nullopt;
  }
  std::string tag;
  for (char c : locale) tag += lower(c);
  // The modifiers that name a script or a variant; others (@euro) say
  // nothing about the language.
  if (modifier == "latin") tag += "-Latn";
  if (modifier == "cyrillic") tag += "-Cyrl";
  // Tag order is language, script, territory, variant, so "ca_ES@valencia" becomes
  // "ca-ES-valencia".
  if (!territory.empty()) tag += '-';
  for (char c : territory) tag += upper(c);
  if (modifier == "valencia") tag += "-valencia";
  return tag;
}

void add(std::vector<std::string>& tags, std::string_view locale) {
  if (names_no_language(locale)) return;
  std::optional<std::string> tag = tag_of(locale);
  // Finished tags are compared, so "pt_BR.UTF-8" after "pt_BR" adds nothing and the earlier place
  // is kept.
  if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
}

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::vector<std::string> preferred_languages(const LocaleVariables& variables) {
  std::string_view locale = variables.lc_all;
  if (locale.empty()) locale = variables.lc_messages;
  if (locale.empty()) locale = variables.lang;
  // As gettext: LANGUAGE counts only while the locale names a language.
  if (locale.empty() || names_no_language(locale)) return {};
  std::vector<std::string> tags;
  std::string_view list = variables.language;
  // Empty entries, as in "pt::en", reach add too, where tag_of refuses them for their length.
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    add(tags, list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  if (tags.empty()) add(tags, locale);
  return tags;
}

std::vector<std::string> preferred_languages_from_environment() {
  // The order must match the fields of LocaleVariables; all are string views, so a swap would
  // still compile.
  return preferred_languages(
      {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")});
}

}  // namespace platform::posix
