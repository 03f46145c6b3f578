// Which dictionaries the engine's spell-checker uses: the languages of the user's locale that
// have one, then English.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// The locale variables that name the language of messages, as the environment holds them.
struct LocaleVariables {
  std::optional<std::string> lc_all, lc_messages, lang, language;
};

// The dictionaries to check with, each one of `available` (the spell-checker's dictionary tags,
// such as "en_US" or "fa_IR"), in the order of the user's languages, without repeats:
//  - the locale of messages is the first set and non-empty of LC_ALL, LC_MESSAGES and LANG;
//    when it is C or POSIX (or none is set), English alone;
//  - otherwise the user's languages are LANGUAGE's colon-separated entries when it is set and
//    non-empty (as gettext reads it), else that locale; each name, "ll_CC.codeset@modifier",
//    takes the dictionary "ll_CC", else "ll", else the first dictionary of language "ll";
//  - English last when none of the user's languages is English: "en_US", else "en", else the
//    first English dictionary.
// Nothing for a language without a dictionary: the engine takes only those it has.
std::vector<std::string> spell_checking_languages(const LocaleVariables& locale,
                                                  const std::vector<std::string>& available);

}  // namespace zelvo
