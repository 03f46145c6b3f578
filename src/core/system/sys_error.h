// The system's error text as the page sees it: "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <string_view>

namespace zelvo {

std::string sys_error_text(int err);
// The same form for any reason and number: "<reason> (os error <number>)".
std::string os_error_text(std::string_view reason, std::string_view number);

}  // namespace zelvo
