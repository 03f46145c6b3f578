// The signed-file rules on arbitrary bytes: finding the trailer, parsing the signature text and
// checking it. Whatever the input, the answer is the installer's size or one of the refusal
// texts, and an accepted trailer lies inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/update/update_signature.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "update signature: %s\n", what);
  std::abort();
}

bool is_refusal(const std::string& text) {
  for (std::string_view known : zelvo::kUpdateRefusalTexts) {
    if (known.ends_with(": ") || known.ends_with(" ") ? text.starts_with(known) : text == known) return true;
  }
  return false;
}

// The test-only key a of tests/data/update-keys, so that inputs with its key id reach the
// signature checks.
const std::vector<zelvo::UpdateKey>& keys() {
  static const auto parsed = zelvo::parse_update_keys("RWTVKTvQ9PQoopICCxhQCGyvnuVoJBjNxY/cRKeVJSZfmSUxxyPCnHkT");
  if (!parsed) fail("the pinned key does not parse");
  return parsed.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  auto verified = zelvo::verify_signed_bytes(file, keys(), "io.zelvo.desktop.webdesign", "1.0.0");
  if (verified) {
    if (verified.value() == 0 || verified.value() >= size) fail("accepted an installer outside the file");
  } else if (!is_refusal(verified.error())) {
    fail("an answer that is not a refusal text");
  }

  // The same bytes as signature text alone, and as a key list.
  auto sig = zelvo::parse_minisign_signature(file);
  if (!sig && !is_refusal(sig.error())) fail("a parse error that is not a refusal text");
  (void)zelvo::parse_update_keys(file);
  return 0;
}
