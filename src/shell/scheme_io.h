// Requests of the shell's own address schemes: reading a body, sending a response.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace zelvo::shell {

// Appends the whole stream to `out`; false when it cannot be read.
bool read_body(GInputStream* stream, std::string& out);

// Answers the request. `allow_origin` (with no-store caching) is set for page calls.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
             const char* allow_origin);

}  // namespace zelvo::shell
