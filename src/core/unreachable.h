// The program's own page for a panel that cannot be reached, and when it tries again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelvo {

// Served under the local origin beside the start page, whatever the build's front-end folder.
inline constexpr std::string_view kUnreachablePath = "/.zelvo/unreachable.html";

// Why a page is shown; the page words its heading after it.
enum class Unreachable {
  NoAnswer,     // no name, no connection, no answer in time
  Certificate,  // the server's TLS certificate was refused
  Crashed,      // the page's process ended twice in a short time
};

// The address of the page: the failed address, the reason and the seconds until the next try
// travel in the query, and the page inserts them as text.
std::string unreachable_page_address(Unreachable kind, std::string_view failed_address, std::string_view reason,
                                     std::chrono::milliseconds next_try);

bool is_unreachable_page(std::string_view address);

// The wait before try number `attempt` (0 for the first after the failure): about two seconds,
// doubling, never more than thirty.
std::chrono::milliseconds retry_delay(unsigned attempt);

// A second end of the page's process within this time shows the page instead of reloading again.
inline constexpr std::chrono::seconds kCrashWindow{10};

}  // namespace zelvo
