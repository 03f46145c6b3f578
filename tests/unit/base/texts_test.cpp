// The program's own texts in the user's language, from the catalogues that the build compiled,
// chosen as the C library chooses: seen through the zoom level, the find bar's count, the
// dialogs' speaker, the blocked download's notice and the unreachable page.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>

#include "core/base/texts.h"
#include "core/desktop/find.h"
#include "core/desktop/zoom.h"
#include "core/pages/embedded.h"
#include "core/pages/unreachable.h"
#include "core/trust/trust.h"

namespace zelvo {
namespace {

// The user's language for one test: LANG=C.UTF-8 with LANGUAGE set, as a desktop sets them;
// everything goes back to the C locale after it.
class InLanguage : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(ZELVO_LOCALE_DIR, use_catalogues({ZELVO_LOCALE_DIR})); }
  // The C library looks LANGUAGE up again after a change of the locale only.
  void use(const char* locale, const char* language) {
    setenv("LANGUAGE", language, 1);
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, locale)) << locale;
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
  }
};

struct Texts {
  const char* language;
  const char* zoom;
  const char* none;
  const char* one;
  const char* many;
  const char* more;
  const char* says;
  const char* blocked;
  const char* lang_dir;
  const char* title;
};

TEST_F(InLanguage, EachTextComesFromTheChosenCatalogue) {
  const Texts table[] = {
      {"en", "Zoom 110 %", "No matches", "1 match", "12 matches", "More than 1000 matches", "a.test says",
       "A download from https://other.test:8443 was blocked", "lang=\"en\" dir=\"ltr\"",
       "<title>The panel cannot be reached</title>"},
      {"fa", "بزرگ‌نمایی ۱۱۰٪", "پیدا نشد", "۱ مورد", "۱۲ مورد", "بیش از ۱۰۰۰ مورد", "a.test می‌گوید",
       "بارگیری از https://other.test:8443 مسدود شد", "lang=\"fa\" dir=\"rtl\"", "<title>پنل در دسترس نیست</title>"},
      // No catalogue of that language: the English of the sources.
      {"de", "Zoom 110 %", "No matches", "1 match", "12 matches", "More than 1000 matches", "a.test says",
       "A download from https://other.test:8443 was blocked", "lang=\"en\" dir=\"ltr\"",
       "<title>The panel cannot be reached</title>"},
  };
  for (const Texts& t : table) {
    SCOPED_TRACE(t.language);
    use("C.UTF-8", t.language);
    EXPECT_EQ(t.zoom, zoom_text(1.0999999));
    EXPECT_EQ(t.none, match_count_text(0));
    EXPECT_EQ(t.one, match_count_text(1));
    EXPECT_EQ(t.many, match_count_text(12));
    EXPECT_EQ(t.more, match_count_text(UINT_MAX));
    EXPECT_EQ(t.says, dialog_speaker("https://a.test/x"));
    EXPECT_EQ(t.blocked, download_blocked_text("https://other.test:8443/files/a.zip?x=1"));
    std::string page = unreachable_page(embedded::kUnreachablePage,
                                        {Unreachable::NoAnswer, "https://a.test/", {UnreachableReason::Refused}, {}});
    EXPECT_NE(std::string::npos, page.find(t.lang_dir));
    EXPECT_NE(std::string::npos, page.find(t.title));
  }
}

// LANGUAGE counts only under a locale other than C, as in every program that uses gettext.
TEST_F(InLanguage, LanguageAloneUnderTheCLocaleKeepsEnglish) {
  use("C", "fa");
  EXPECT_EQ("12 matches", match_count_text(12));
  use("C.UTF-8", "de:fa");
  EXPECT_EQ("۱۲ مورد", match_count_text(12));
}

// A translation is data: its places are filled, what it lacks stays out, a value is never read again.
TEST(Fill, PutsEachValueInItsPlaceOnce) {
  EXPECT_EQ("a.test says", fill("{host} says", {{"host", "a.test"}}));
  EXPECT_EQ("{n} of {m}", fill("{n} of {m}", {}));
  EXPECT_EQ("%s{n}%n", fill("{x}{n}%n", {{"x", "%s"}}));
  EXPECT_EQ("{n} {host}", fill("{host} {n}", {{"host", "{n}"}, {"n", "{host}"}}));
  EXPECT_EQ("open {", fill("open {", {{"", "x"}}));
}

}  // namespace
}  // namespace zelvo
