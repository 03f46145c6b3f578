// Base64 decoding, by the SSSE3 block decoder and by the plain loop, against the rules
// written out a bit at a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base64.h"

namespace {

std::optional<std::string> reference_decode(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, count = 0;
  for (char c : text) {
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    auto value = kDigits.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6 | static_cast<unsigned>(value)) & 0xFFFF;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = reference_decode(text);
  for (auto path : {zelvo::Base64Path::Fastest, zelvo::Base64Path::Scalar}) {
    std::string out = "left over from an earlier piece";
    auto decoded = zelvo::decode_base64_into(text, out, path);
    bool agrees = decoded.ok() == expected.has_value() && (!expected || out == *expected);
    if (!decoded.ok()) agrees = agrees && decoded.error() == "bad base64";
    if (!agrees) {
      std::fprintf(stderr, "%s decoder disagrees with the reference\n",
                   path == zelvo::Base64Path::Scalar ? "scalar" : "fastest");
      std::abort();
    }
  }
  return 0;
}
