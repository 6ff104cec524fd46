// The user's languages from the locale variables, as gettext reads them.
#include <gtest/gtest.h>

#include "platform/posix/languages.h"

namespace {

using platform::posix::LocaleVariables;
using platform::posix::preferred_languages;

TEST(PreferredLanguages, FollowGettextsPrecedence) {
  using List = std::vector<std::string>;
  struct Case {
    LocaleVariables in;
    List out;
  } cases[] = {
      // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
      {{"", "", "", "pt_BR.UTF-8"}, {"pt-BR"}},
      {{"", "", "", "de_DE"}, {"de-DE"}},
      {{"", "", "", "pt"}, {"pt"}},
      {{"", "", "fr_CA.utf8", "pt_BR.UTF-8"}, {"fr-CA"}},
      {{"", "es_MX.UTF-8", "fr_CA.utf8", "pt_BR.UTF-8"}, {"es-MX"}},
      {{"pt_BR:pt:en_US", "", "", "de_DE.UTF-8"}, {"pt-BR", "pt", "en-US"}},
      {{"pt_BR:pt_BR.UTF-8::C:pt", "", "", "de_DE.UTF-8"}, {"pt-BR", "pt"}},
      // Nothing usable in LANGUAGE: the locale.
      {{"C:::", "", "", "de_DE.UTF-8"}, {"de-DE"}},
      // The C locale names no language, and then LANGUAGE counts for nothing.
      {{"", "", "", "C.UTF-8"}, {}},
      {{"", "", "", "POSIX"}, {}},
      {{"pt_BR", "", "", "C.UTF-8"}, {}},
      {{"pt_BR", "C", "", "pt_BR.UTF-8"}, {}},
      {{"pt_BR", "", "", ""}, {}},
      {{"", "", "", ""}, {}},
      // Scripts and variants the modifier names; others left out.
      {{"", "", "", "sr_RS@latin"}, {"sr-Latn-RS"}},
      {{"", "", "", "sr_RS.UTF-8@cyrillic"}, {"sr-Cyrl-RS"}},
      {{"", "", "", "ca_ES.UTF-8@valencia"}, {"ca-ES-valencia"}},
      {{"", "", "", "de_DE@euro"}, {"de-DE"}},
      {{"", "", "", "es_419.UTF-8"}, {"es-419"}},
      {{"", "", "", "FIL_ph"}, {"fil-PH"}},
      // Not locale names.
      {{"", "", "", "english"}, {}},
      {{"", "", "", "p_BR"}, {}},
      {{"", "", "", "pt_Brazil"}, {}},
      {{"", "", "", "pt-BR"}, {}},
      {{"en;rm -rf:pt_BR", "", "", "de_DE"}, {"pt-BR"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preferred_languages(c.in), c.out)
        << "LANGUAGE=" << c.in.language << " LC_ALL=" << c.in.lc_all << " LC_MESSAGES=" << c.in.lc_messages
        << " LANG=" << c.in.lang;
  }
}

}  // namespace
