// Requests of the shell's own address schemes: reading a body, sending a response.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::shell {

// How much a stream holds from where it stands, when it can tell (a memory stream can).
std::optional<std::uint64_t> remaining_size(GInputStream* stream);

// Appends the stream to `out`, keeping bytes until more than `limit` came, and tells how many
// bytes the stream held; nullopt when it cannot be read. `size` is what remaining_size told, if anything.
std::optional<std::uint64_t> read_body(GInputStream* stream, std::string& out, std::uint64_t limit,
                                       std::optional<std::uint64_t> size);

// Answers the request. `allow_origin` (with no-store caching) is set for page calls.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
             const char* allow_origin);

// Answers with a page that speaks as the program (HTML, 200): no page of any origin may frame
// it, and nothing keeps a copy.
void respond_own_page(WebKitURISchemeRequest* request, std::string html);

}  // namespace zelvo::shell
