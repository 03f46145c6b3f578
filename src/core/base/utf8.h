// The one UTF-8 decoder of the program. Callers choose how strictly bytes are read and what
// becomes of bytes that do not decode; the reading of lead and continuation bytes lives here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

// A byte of the form 10xxxxxx: it continues a sequence and never starts one.
constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

enum class Utf8Reading {
  // Well-formed UTF-8 as the Unicode Standard defines it (its table 3-7): no overlong forms,
  // no surrogates, nothing above U+10FFFF.
  kStrict,
  // The bit patterns alone: a lead byte C0..F7 with its continuation bytes stands for the value
  // they spell, overlong forms, surrogates and values up to U+1FFFFF included.
  kBitPatterns,
};

struct Utf8Step {
  char32_t code_point;  // the decoded value; U+FFFD when the bytes are ill-formed
  std::size_t size;     // bytes taken: the whole sequence, or the ill-formed part (at least 1)
  bool well_formed;
};

// decode_utf8 for a lead byte from 0x80 on.
Utf8Step decode_utf8_sequence(std::string_view s, std::size_t at, Utf8Reading reading);

// Decodes the sequence that starts at s[at], which must be inside `s`. An ill-formed part is
// the longest run of bytes that begins a sequence but does not finish one, or the single byte
// when none begins (the Unicode Standard's "maximal subpart"), so that replacing each part with
// one U+FFFD follows the practice the standard recommends.
inline Utf8Step decode_utf8(std::string_view s, std::size_t at, Utf8Reading reading = Utf8Reading::kStrict) {
  // ASCII is decoded here, where callers can inline it; longer sequences out of line.
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1, true};
  return decode_utf8_sequence(s, at, reading);
}

// Whether all of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Bytes as text: every ill-formed part becomes one U+FFFD, the rest is kept as it is.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zelvo
