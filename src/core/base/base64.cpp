#include "core/base/base64.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>

namespace zelvo {
namespace {

// Digit values of the standard alphabet; -1 for a byte that is no digit, -2 for skipped space.
constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<signed char>(i);
    table['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<signed char>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table['\t'] = table['\n'] = table['\r'] = table[' '] = -2;
  return table;
}
constexpr auto kBase64Table = make_base64_table();

#if defined(__x86_64__)
// Decodes blocks of sixteen base64 digits into twelve bytes each, as long as a block holds
// nothing but digits, and returns how many input bytes it consumed. Everything else (white
// space, '=', a stray byte, the tail) is left to the byte loop of decode_base64.
__attribute__((target("ssse3"))) std::size_t decode_digit_blocks(const unsigned char* src, std::size_t size,
                                                                  char* dst) {
  auto in_range = [](__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), v));
  };
  // Bytes of 0x80 and above are negative here and fall in no range: they stop the blocks.
  std::size_t done = 0;
  for (; size - done >= 16; done += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    __m128i upper = in_range(v, 'A', 'Z'), lower = in_range(v, 'a', 'z'), digit = in_range(v, '0', '9');
    __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+')), slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(_mm_or_si128(digit, plus), slash));
    if (_mm_movemask_epi8(valid) != 0xFFFF) break;
    // Digit values: 'A' - 65, 'a' - 71, '0' + 4, '+' + 19, '/' + 16.
    __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                     _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
    __m128i values = _mm_add_epi8(v, shift);
    // Each group of four six-bit values a b c d becomes a<<18 | b<<12 | c<<6 | d in its lane...
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // ...whose three low bytes, most significant first, are the output.
    __m128i bytes = _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    alignas(16) char out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
    std::memcpy(dst + done / 4 * 3, out, 12);
  }
  return done;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  if (auto decoded = decode_base64_into(text, out); !decoded) return Error{decoded.error()};
  return out;
}

Status decode_base64_into(std::string_view text, std::string& out) {
  return decode_base64_into(text, out, Base64Path::Fastest);
}

Status decode_base64_into(std::string_view text, std::string& out, Base64Path path) {
#if defined(__x86_64__)
  const bool blocks = path == Base64Path::Fastest && has_ssse3();
#else
  (void)path;
#endif
  out.clear();
  // Room for three bytes per four characters plus three, taken in one step.
  out.resize(text.size() / 4 * 3 + 3);
  char* dst = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::uint32_t bits = 0;
  int count = 0;
  while (p < end) {
    // Whole groups of four digits while no bits are pending: the common case of a piece with
    // no line breaks. Any skipped space, '=' or stray byte leaves it for the byte loop below.
    if (count == 0) {
#if defined(__x86_64__)
      if (blocks) {
        std::size_t used = decode_digit_blocks(p, static_cast<std::size_t>(end - p), dst);
        p += used;
        dst += used / 4 * 3;
      }
#endif
      while (end - p >= 4) {
        int a = kBase64Table[p[0]], b = kBase64Table[p[1]], c = kBase64Table[p[2]], d = kBase64Table[p[3]];
        if ((a | b | c | d) < 0) break;
        auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        dst[0] = static_cast<char>(group >> 16);
        dst[1] = static_cast<char>(group >> 8);
        dst[2] = static_cast<char>(group);
        dst += 3;
        p += 4;
      }
      if (p == end) break;
    }
    unsigned char ch = *p++;
    if (ch == '=') break;
    int value = kBase64Table[ch];
    if (value == -2) continue;
    if (value < 0) {
      out.clear();
      return Error{std::string(kBadBase64)};
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      *dst++ = static_cast<char>((bits >> count) & 0xFF);
      bits &= (1u << count) - 1;
    }
  }
  // Fewer than eight bits left over are dropped.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return ok_status();
}

}  // namespace zelvo
