#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech/spd_say.h"

namespace zelvo {
namespace {

TEST(SpeechMapping, RateValue) {
  const std::vector<std::pair<float, std::string>> cases = {
      {1.0f, "0"},    {0.5f, "-50"},  {1.5f, "50"},   {2.0f, "100"},  {0.1f, "-90"},
      {0.05f, "-90"}, {-3.0f, "-90"}, {0.01f, "-90"}, {3.0f, "100"},  {7.0f, "100"},
      {2.5f, "100"},  {1.2f, "20"},   {0.8f, "-20"},
      {0.755f, "-25"},  // the float product is exactly -24.5: away from zero
      {1.005f, "0"},    // the float product is just below 0.5
      {0.997f, "0"},    // rounds to negative zero, written without a sign
  };
  for (const auto& [rate, expected] : cases) EXPECT_EQ(spd_rate_value(rate), expected) << "rate " << rate;
}

TEST(SpeechMapping, LanguageValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"EN-GB", "EN"},    {"zh_Hant-TW", "zh"},
      {"", ""},        {"-IR", ""},     {"_US", ""},  {"fa-IR-x", "fa"},
  };
  for (const auto& [lang, expected] : cases) EXPECT_EQ(spd_language_value(lang), expected) << lang;
}

TEST(SpeechText, CutCountsScalarValues) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, four bytes, two UTF-16 units
  const std::string persian = "\xD8\xB3";         // U+0633, two bytes
  struct Case {
    std::string text, expected;
  };
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<Case> cases = {
      {std::string(401, 'x'), std::string(400, 'x')},
      {std::string(400, 'x'), std::string(400, 'x')},
      {times(astral, 401), times(astral, 400)},
      {std::string(399, 'x') + astral + "y", std::string(399, 'x') + astral},
      {times(persian, 398) + std::string("a\0b", 3), times(persian, 398) + std::string("a\0", 2)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_scalar_values(c.text, kMaxSpeechChars), c.expected) << c.text.size();
}

TEST(SpeechText, TrimUsesTheWhiteSpaceProperty) {
  // Every White_Space code point, as UTF-8.
  const std::string all_white =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
      "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
      "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
      "\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(trim_white_space(all_white), "");
  EXPECT_EQ(trim_white_space(all_white + "a b" + all_white), "a b");
  // Look-alikes outside the property stay: zero width space, BOM, Mongolian vowel separator,
  // information separators, NUL; so do bytes that are no UTF-8, such as a cut-off U+3000.
  for (const std::string& kept : std::vector<std::string>{"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\x1C",
                                                          std::string(1, '\0'), "\xFF", "\xE3\x80"}) {
    EXPECT_EQ(trim_white_space(" " + kept + " "), kept);
  }
  EXPECT_EQ(trim_white_space("\xF0\x9F\x98\x80\xE3\x80\x80"), "\xF0\x9F\x98\x80");
}

TEST(SpeechText, SpeakArgumentVector) {
  using V = std::vector<std::string>;
  EXPECT_EQ(spd_speak_argv("-n hello", std::string("fa-IR"), 0.5f), (V{"spd-say", "-r", "-50", "-l", "fa", "--", "-n hello"}));
  EXPECT_EQ(spd_speak_argv(" hi ", std::nullopt, 1.0f), (V{"spd-say", "-r", "0", "--", " hi "}));
  EXPECT_EQ(spd_speak_argv("hi", std::string(""), 2.5f), (V{"spd-say", "-r", "100", "-l", "", "--", "hi"}));
}

}  // namespace
}  // namespace zelvo
