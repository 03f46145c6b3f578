#include "core/speech/spd_say.h"

#include <cmath>

#include "core/base/utf8.h"

namespace zelvo {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the scalar value starting at `i`, reading sequences by their bit patterns; advances
// `i` past it. Malformed bytes decode to U+FFFD one byte at a time, which is not white space.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const Utf8Step step = decode_utf8(s, i, Utf8Reading::kBitPatterns);
  i += step.well_formed ? step.size : 1;
  return step.code_point;
}

}  // namespace

std::string spd_rate_value(float rate) {
  if (std::isnan(rate)) rate = 1.0f;
  if (rate < 0.1f) rate = 0.1f;
  if (rate > 2.0f) rate = 2.0f;
  // Each step rounds to float, as the mapping is defined in 32-bit arithmetic.
  float offset = rate - 1.0f;
  float scaled = offset * 100.0f;
  long value = std::lround(scaled);  // halves away from zero; -0 becomes 0
  return std::to_string(value);
}

std::string spd_language_value(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string_view cut_scalar_values(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t next = start;
    char32_t c = decode_at(text, next);
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> spd_speak_argv(std::string_view text, const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> argv{kSpdSay, "-r", spd_rate_value(rate)};
  if (lang) {
    argv.emplace_back("-l");
    argv.push_back(spd_language_value(*lang));
  }
  argv.emplace_back("--");  // a text that begins with '-' is still text
  argv.emplace_back(text);
  return argv;
}

}  // namespace zelvo
