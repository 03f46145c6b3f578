// The system's error text as the page sees it: "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace zelvo {

std::string sys_error_text(int err);

}  // namespace zelvo
