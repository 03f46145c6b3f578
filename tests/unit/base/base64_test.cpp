/*
 * Holds decode_base64 and decode_base64_into to one set of rules in three ways: a table of
 * hand-written texts, round trips through a strict encoder, and random texts compared with
 * reference_decode. The random test runs each text on both the Fastest and the Scalar path, so
 * both must agree with the reference and thereby with each other. A change to the rules must reach
 * the table, the reference and both paths together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/base/base64.h"
#include "unit/base64_reference.h"

namespace zelvo {
namespace {

using testing_support::encode_base64;

TEST(UpdateBase64, DecodingRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // nullopt: "bad base64"
  };
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},                      // padding not required
      {"aGVs\nbG8=", "hello"},
      {"a G\tV\r\nsb\nG8\r\n", "hello"},
      {"aGk=aGVsbG8=", "hi"},                    // only the first padded block counts
      {"aGk=!!not base64", "hi"},                // nothing after '=' is examined
      {"=aGk=", ""},
      {"", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"QUJDR", "ABC"},                          // a lone last digit yields nothing
      {"+/+/", "\xfb\xff\xbf"},
      {"-_-_", std::nullopt},                    // URL-safe digits are refused
      {"aGVsbG8-", std::nullopt},
      {std::string_view("aG\0Vs", 5), std::nullopt},
      {"aGk\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto out = decode_base64(c.text);
    if (!c.bytes) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error(), "bad base64");
    } else {
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out.value(), *c.bytes);
    }
  }
}

TEST(UpdateBase64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 256, 255 and 254 bytes leave remainders of 1, 0 and 2 when divided by 3, so encodings ending
  // in two, no and one padding sign are decoded.
  for (std::size_t len : {all.size(), all.size() - 1, all.size() - 2}) {
    auto out = decode_base64(encode_base64(all.substr(0, len)));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), all.substr(0, len));
  }
}

TEST(UpdateBase64, AgreesWithTheRulesOnMixedText) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sixteen single characters, not a string literal, so sizeof counts no terminator and the index
  // below can reach each of them.
  static constexpr char kOthers[] = {' ', '\n', '\r', '\t', '=', '-', '_', '\0', '"', '@', '[', '`', '{',
                                     ':', static_cast<char>(0x80), static_cast<char>(0xff)};
  // The standard fixes the sequence of mt19937, so this seed gives the same texts in every run and
  // a failure can be repeated.
  std::mt19937 random(20261231);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 120, 'A');
    // Mostly digits, so that long runs of them take the block paths; now and then anything.
    int others_per_1000 = static_cast<int>(random() % 4 == 0 ? 0 : random() % 40);
    for (char& c : text) {
      c = static_cast<int>(random() % 1000) < others_per_1000 ? kOthers[random() % sizeof kOthers]
                                                               : kDigits[random() % 64];
    }
    SCOPED_TRACE(text);
    auto expected = testing_support::reference_decode(text);
    for (Base64Path path : {Base64Path::Fastest, Base64Path::Scalar}) {
      // Old content must be replaced, not appended to; the comparison below shows it for valid
      // input.
      std::string out = "stale";
      auto decoded = decode_base64_into(text, out, path);
      ASSERT_EQ(decoded.ok(), expected.has_value()) << (path == Base64Path::Scalar ? "scalar" : "fastest");
      if (expected) {
        ASSERT_EQ(out, *expected) << (path == Base64Path::Scalar ? "scalar" : "fastest");
      }
    }
  }
}

}  // namespace
}  // namespace zelvo
