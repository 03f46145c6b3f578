/*
 * Turns arbitrary bytes into well-formed UTF-8 in one pass from left to right, copying ASCII and
 * complete sequences unchanged and writing a replacement character for each broken part.
 */
#include "utf8.h"

namespace zelvo {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (no overlongs, no surrogates,
    // nothing above U+10FFFF); each maximal ill-formed part becomes one U+FFFD.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3, lo = 0xA0;
    } else if (c == 0xED) {
      len = 3, hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      len = 3;
    } else if (c == 0xF0) {
      len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4, hi = 0x8F;
    }
    // No sequence starts with this byte: a stray continuation byte, C0, C1 or anything above F4 is
    // replaced alone.
    if (len == 0) {
      out += kReplacementChar;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      auto d = j < n ? static_cast<unsigned char>(bytes[j]) : 0;
      if (j >= n || d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacementChar;
    }
    // After a failure j is at the byte that did not fit, which is read again as a possible start:
    // E2 82 41 gives one U+FFFD, then "A".
    i = j;
  }
  return out;
}

}  // namespace zelvo
