// Hosts as the URL Standard defines them (its chapter "Hosts (domains and IP addresses)"):
// domains, IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace zelvo {

// The URL Standard's "domain to ASCII" (UTS #46, non-transitional, no STD3 rules) of an
// already percent-decoded domain; also used to bring URL patterns' host names into the form
// that parse_url gives hosts.
Result<std::string> domain_to_ascii(std::string_view domain);

namespace whatwg {

// The host parser: the serialized host of `input` (an ASCII domain, IPv4 dotted, "[v6]", or an
// opaque host when the URL's scheme is not special), or why it is none.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace whatwg
}  // namespace zelvo
