// Base64 text of the standard alphabet, as update pieces arrive: white space is skipped, '='
// ends the text, and fewer than eight bits left over are dropped.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace zelvo {

// The answer for text that is not base64.
inline constexpr std::string_view kBadBase64 = "bad base64";

Result<std::string> decode_base64(std::string_view text);
// The same, into `out` (replacing what it held), so that a caller can keep one buffer for
// every piece instead of faulting in fresh pages for each.
Status decode_base64_into(std::string_view text, std::string& out);

// Which decoder runs: the SSSE3 block decoder where the processor has it (the normal case), or
// the plain loop alone. Both must agree; tests and the fuzzer try each.
enum class Base64Path { Fastest, Scalar };
Status decode_base64_into(std::string_view text, std::string& out, Base64Path path);

}  // namespace zelvo
