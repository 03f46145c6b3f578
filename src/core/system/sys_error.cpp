#include "core/system/sys_error.h"

#include <cstring>

namespace zelvo {

std::string sys_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return os_error_text(text, std::to_string(err));
}

std::string os_error_text(std::string_view reason, std::string_view number) {
  return std::string(reason) + " (os error " + std::string(number) + ")";
}

}  // namespace zelvo
