#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/base/utf8.h"

namespace zelvo {
namespace {

// What one decoding step gives; `size` is what a caller skips, also for ill-formed bytes.
struct Expected {
  char32_t code_point;
  std::size_t size;
  bool well_formed;
};

constexpr Expected ill(std::size_t size) { return {0xFFFD, size, false}; }

TEST(Utf8Decode, ReadsOneSequenceStrictlyOrByItsBitPatterns) {
  const struct {
    std::string_view bytes;
    Expected strict, bit_patterns;
  } cases[] = {
      {"A", {'A', 1, true}, {'A', 1, true}},
      {std::string_view("\0", 1), {0, 1, true}, {0, 1, true}},
      {"\xC3\xA9", {0xE9, 2, true}, {0xE9, 2, true}},
      {"\xE2\x82\xAC", {0x20AC, 3, true}, {0x20AC, 3, true}},
      {"\xF0\x9F\x98\x80", {0x1F600, 4, true}, {0x1F600, 4, true}},
      {"\xED\x9F\xBF", {0xD7FF, 3, true}, {0xD7FF, 3, true}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}, {0x10FFFF, 4, true}},
      {"\xC3\xA9z", {0xE9, 2, true}, {0xE9, 2, true}},  // only the one sequence is read
      // Bytes that start nothing.
      {"\x80", ill(1), ill(1)},
      {"\xBF\xBF", ill(1), ill(1)},
      {"\xF8\x88\x80\x80\x80", ill(1), ill(1)},
      {"\xFF", ill(1), ill(1)},
      // Cut off, or interrupted: the part that began a sequence is skipped as one.
      {"\xE2", ill(1), ill(1)},
      {"\xE2\x82", ill(2), ill(2)},
      {"\xE2\x82z", ill(2), ill(2)},
      {"\xF0\x9F\x98", ill(3), ill(3)},
      {"\xC3\xC3\xA9", ill(1), ill(1)},
      // Overlong forms, surrogates and values above U+10FFFF: ill-formed from their first byte
      // on when read strictly, the value they spell when read by bit patterns.
      {"\xC0\xAF", ill(1), {'/', 2, true}},
      {"\xC1\xBF", ill(1), {0x7F, 2, true}},
      {"\xE0\x80\xAF", ill(1), {'/', 3, true}},
      {"\xE0\x9F\xBF", ill(1), {0x7FF, 3, true}},
      {"\xF0\x80\x80\x80", ill(1), {0, 4, true}},
      {"\xED\xA0\x80", ill(1), {0xD800, 3, true}},
      {"\xED\xBF\xBF", ill(1), {0xDFFF, 3, true}},
      {"\xF4\x90\x80\x80", ill(1), {0x110000, 4, true}},
      {"\xF7\xBF\xBF\xBF", ill(1), {0x1FFFFF, 4, true}},
      // A strictly valid start that a later byte interrupts.
      {"\xE0\xA0", ill(2), ill(2)},
      {"\xF4\x8F\xBF", ill(3), ill(3)},
  };
  for (const auto& c : cases) {
    for (auto [reading, expected] : {std::pair{Utf8Reading::kStrict, c.strict},
                                     std::pair{Utf8Reading::kBitPatterns, c.bit_patterns}}) {
      SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) +
                   (reading == Utf8Reading::kStrict ? " strictly" : " by bit patterns"));
      const Utf8Step step = decode_utf8(c.bytes, 0, reading);
      EXPECT_EQ(step.code_point, expected.code_point);
      EXPECT_EQ(step.size, expected.size);
      EXPECT_EQ(step.well_formed, expected.well_formed);
    }
  }
  // Decoding starts where it is asked to.
  const Utf8Step step = decode_utf8("a\xC3\xA9", 1);
  EXPECT_EQ(step.code_point, 0xE9u);
  EXPECT_EQ(step.size, 2u);
}

// The encoder here is written from the definition, apart from the decoder: every scalar value
// must decode back to itself, in both readings.
TEST(Utf8Decode, EveryScalarValueComesBack) {
  auto encode = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  int wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF && wrong < 5; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string bytes = encode(c);
    for (auto reading : {Utf8Reading::kStrict, Utf8Reading::kBitPatterns}) {
      const Utf8Step step = decode_utf8(bytes, 0, reading);
      if (!step.well_formed || step.code_point != c || step.size != bytes.size() || !is_valid_utf8(bytes)) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
        ++wrong;
      }
    }
  }
}

TEST(Utf8Text, ValidityAndLossyText) {
  const std::string_view kFffd = "\xEF\xBF\xBD";
  const struct {
    std::string_view bytes;
    std::string lossy;
  } cases[] = {
      {"", ""},
      {"/tmp/a\xC3\xA9/x", "/tmp/a\xC3\xA9/x"},
      {"\xF0\x9F\x98\x80\xEF\xBF\xBD", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"a\xFF" "b", "a" + std::string(kFffd) + "b"},
      {"\xE2\x82" "b", std::string(kFffd) + "b"},
      {"\xED\xA0\x80", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
      {"\xC0\xAF", std::string(kFffd) + std::string(kFffd)},
      {"x\xF0\x9F\x98", "x" + std::string(kFffd)},
      // The Unicode Standard's own example of one U+FFFD per maximal subpart.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + "b" + std::string(kFffd) + "c" +
           std::string(kFffd) + std::string(kFffd) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes);
  }
}

TEST(UpdateText, IllFormedUtf8BecomesReplacementCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/tmp/a\xc3\xa9/x", "/tmp/a\xc3\xa9/x"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82" "b", "\xef\xbf\xbd" "b"},                               // cut-off sequence: one U+FFFD
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},           // surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                           // overlong
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (auto [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

}  // namespace
}  // namespace zelvo
