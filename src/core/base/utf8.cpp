#include "core/base/utf8.h"

namespace zelvo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

Utf8Step ill_formed(std::size_t size) { return {kReplacement, size, false}; }

}  // namespace

Utf8Step decode_utf8_sequence(std::string_view s, std::size_t at, Utf8Reading reading) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t size = 0;
  char32_t value = 0;
  if (lead >= 0xC0 && lead <= 0xDF) {
    size = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    size = 4, value = lead & 0x07;
  } else {
    return ill_formed(1);
  }
  // Strictly read, the lead byte narrows the range of the second byte; that alone rules out
  // overlong forms, surrogates and values above U+10FFFF, so a sequence can be judged byte by
  // byte and the first byte out of range ends the maximal subpart.
  unsigned char second_lo = 0x80, second_hi = 0xBF;
  if (reading == Utf8Reading::kStrict) {
    if (lead <= 0xC1 || lead >= 0xF5) return ill_formed(1);
    if (lead == 0xE0) second_lo = 0xA0;
    if (lead == 0xED) second_hi = 0x9F;
    if (lead == 0xF0) second_lo = 0x90;
    if (lead == 0xF4) second_hi = 0x8F;
  }
  for (std::size_t k = 1; k < size; ++k) {
    if (at + k >= s.size()) return ill_formed(k);
    const auto b = static_cast<unsigned char>(s[at + k]);
    if (b < (k == 1 ? second_lo : 0x80) || b > (k == 1 ? second_hi : 0xBF)) return ill_formed(k);
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    if (!step.well_formed) return false;
    i += step.size;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.well_formed) out.append(bytes.substr(i, step.size));
    else out += kReplacementUtf8;
    i += step.size;
  }
  return out;
}

}  // namespace zelvo
