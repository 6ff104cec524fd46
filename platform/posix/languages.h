// The user's languages as a POSIX desktop gives them: the environment's
// locale variables, read as gettext reads them, whether or not the system
// has the locales' data installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// The variables that name the user's languages; "" when unset.
struct LocaleVariables {
  std::string_view language;     // LANGUAGE: "pt_BR:pt:en"
  std::string_view lc_all;       // LC_ALL
  std::string_view lc_messages;  // LC_MESSAGES
  std::string_view lang;         // LANG
};

// The user's languages, most wanted first, as language tags ("pt-BR",
// "sr-Latn-RS"), without repeats. The locale is the first set of LC_ALL,
// LC_MESSAGES and LANG; none, or "C" or "POSIX" (with any codeset), means no
// language is named and the list is empty. Otherwise the list is LANGUAGE's
// entries when it names any, else the locale. A name that is not a locale
// name (language[_TERRITORY][.codeset][@modifier]) is left out.
std::vector<std::string> preferred_languages(const LocaleVariables& variables);

// preferred_languages of this process's environment. Any thread, while
// nothing changes the environment.
std::vector<std::string> preferred_languages_from_environment();

}  // namespace platform::posix
