// Base64 decoding, by the SSSE3 block decoder and by the plain loop, against the rules
// written out a bit at a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/base64.h"
#include "unit/base64_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = zelvo::testing_support::reference_decode(text);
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
