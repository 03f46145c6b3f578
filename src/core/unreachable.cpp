#include "unreachable.h"

#include <algorithm>

#include "trust.h"

namespace zelvo {
namespace {

// Every byte outside the unreserved set is percent-encoded, so the query holds no "&" or "#"
// that could cut a value short.
std::string encode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string_view kind_word(Unreachable kind) {
  switch (kind) {
    case Unreachable::Certificate: return "certificate";
    case Unreachable::Crashed: return "crashed";
    case Unreachable::NoAnswer: break;
  }
  return "network";
}

}  // namespace

std::string unreachable_page_address(Unreachable kind, std::string_view failed_address, std::string_view reason,
                                     std::chrono::milliseconds next_try) {
  auto seconds = std::max<long long>(1, (next_try.count() + 999) / 1000);
  return std::string(kLocalOrigin) + std::string(kUnreachablePath) + "?kind=" + std::string(kind_word(kind)) +
         "&address=" + encode_component(failed_address) + "&reason=" + encode_component(reason) +
         "&retry=" + std::to_string(seconds);
}

bool is_unreachable_page(std::string_view address) {
  std::string prefix = std::string(kLocalOrigin) + std::string(kUnreachablePath);
  return address.starts_with(prefix) &&
         (address.size() == prefix.size() || address[prefix.size()] == '?' || address[prefix.size()] == '#');
}

std::chrono::milliseconds retry_delay(unsigned attempt) {
  constexpr std::chrono::milliseconds kFirst{1500}, kLongest{30000};
  auto delay = kFirst;
  for (unsigned i = 0; i < attempt && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

}  // namespace zelvo
