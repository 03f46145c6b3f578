/*
 * Checks how the locale variables and the installed dictionaries give the ordered list of spell
 * checking languages. Both are passed in as arguments, so the rows leave the real environment
 * alone. The wanted languages come first, and one English dictionary is added at the end if there
 * is one and the list has no English yet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/desktop/spelling.h"

namespace zelvo {
namespace {

using List = std::vector<std::string>;

TEST(SpellChecking, LanguagesFromTheLocale) {
  const List debian = {"en_US", "fa", "fa_IR"};  // hunspell-en-us and myspell-fa
  // There is no bare de or en here, and the order matters: de_CH falls back to de_AT, the first
  // German entry, and en to en_GB.
  const List many = {"de_AT", "de_DE", "en_GB", "en_US", "fa_IR", "pt_BR"};
  struct Case {
    const char* what;
    // The rows fill LC_ALL, LC_MESSAGES, LANG and LANGUAGE in that order.
    LocaleVariables locale;
    List available, expected;
  };
  // With fa:en_GB:de and the longer list, fa becomes fa_IR, en_GB matches itself and de becomes
  // de_AT. A LANGUAGE that is set replaces the locale's own language even when none of its entries
  // can be used: ::../fa:C:/x/de gives en_US alone although LANG names fa_IR and that dictionary
  // is available.
  const std::vector<Case> cases = {
      {"Persian locale", {{}, {}, "fa_IR.UTF-8", {}}, debian, {"fa_IR", "en_US"}},
      {"English locale: English once", {{}, {}, "en_US.UTF-8", {}}, debian, {"en_US"}},
      {"British locale takes its own dictionary", {{}, {}, "en_GB.UTF-8", {}}, many, {"en_GB"}},
      {"LANG=C: English alone", {{}, {}, "C", "fa"}, debian, {"en_US"}},
      {"C.UTF-8 and POSIX are C", {{}, "C.UTF-8", "fa_IR.UTF-8", "fa"}, debian, {"en_US"}},
      {"nothing set: English alone", {}, debian, {"en_US"}},
      {"empty variables count as unset", {"", "", "fa_IR.UTF-8", ""}, debian, {"fa_IR", "en_US"}},
      {"LC_ALL before LC_MESSAGES before LANG", {"de_AT.UTF-8", "fa_IR", "pt_BR"}, many, {"de_AT", "en_US"}},
      {"LC_MESSAGES before LANG", {{}, "pt_BR.UTF-8", "de_DE.UTF-8", {}}, many, {"pt_BR", "en_US"}},
      {"LC_ALL=C silences LANGUAGE", {"C", {}, "fa_IR.UTF-8", "fa:de"}, many, {"en_US"}},
      {"LANGUAGE in its order, English not repeated", {{}, {}, "de_DE.UTF-8", "fa:en_GB:de"}, many,
       {"fa_IR", "en_GB", "de_AT"}},
      {"LANGUAGE entries without a dictionary are passed over", {{}, {}, "fa_IR.UTF-8", "sv_FI:fa"}, debian,
       {"fa", "en_US"}},
      {"territory without its dictionary: the language's first", {{}, {}, "de_CH.UTF-8", {}}, many,
       {"de_AT", "en_US"}},
      {"modifier and codeset dropped", {{}, {}, "fa_IR.UTF-8@latin", {}}, debian, {"fa_IR", "en_US"}},
      {"bare language takes its bare dictionary first", {{}, {}, "fa", {}}, debian, {"fa", "en_US"}},
      {"bare English takes a territory's", {{}, {}, "en", {}}, many, {"en_GB"}},
      {"English without en_US takes another English", {{}, {}, "fa_IR.UTF-8", {}}, {"en_GB", "en_AU", "fa_IR"},
       {"fa_IR", "en_GB"}},
      {"no English dictionary at all", {{}, {}, "fa_IR.UTF-8", {}}, {"fa_IR"}, {"fa_IR"}},
      {"no dictionaries", {{}, {}, "fa_IR.UTF-8", {}}, {}, {}},
      {"paths, empty entries and C inside LANGUAGE are passed over", {{}, {}, "fa_IR.UTF-8", "::../fa:C:/x/de"},
       many, {"en_US"}},
      {"a name that is only a territory", {{}, {}, "_IR.UTF-8", {}}, debian, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_checking_languages(c.locale, c.available), c.expected) << c.what;
}

}  // namespace
}  // namespace zelvo
