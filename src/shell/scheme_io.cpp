#include "shell/scheme_io.h"

#include <algorithm>
#include <functional>

#include "shell/gobject_ptr.h"

namespace zelvo::shell {

std::optional<std::uint64_t> remaining_size(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  auto* seekable = G_SEEKABLE(stream);
  goffset here = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, here, G_SEEK_SET, nullptr, nullptr)) return std::nullopt;
  return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

namespace {

// Reads and drops the rest of the stream; how many bytes it held, or nullopt on a read error.
std::optional<std::uint64_t> skip_rest(GInputStream* stream) {
  std::uint64_t total = 0;
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_skip(stream, 1 << 20, nullptr, &error);
    GErrorPtr owned(error);
    if (n < 0) return std::nullopt;
    if (n == 0) return total;
    total += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

std::optional<std::uint64_t> read_body(GInputStream* stream, std::string& out, std::uint64_t limit,
                                       std::optional<std::uint64_t> size) {
  const std::size_t start = out.size();
  if (size) {
    // A stream that tells its length: the whole body arrives with one allocation and one read.
    const gsize step = static_cast<gsize>(std::min(*size, limit)) + 1;  // + 1: the end shows at once
    out.resize(start + step);
    GError* error = nullptr;
    gsize n = 0;
    gboolean ok = g_input_stream_read_all(stream, out.data() + start, step, &n, nullptr, &error);
    GErrorPtr owned(error);
    out.resize(start + n);
    if (!ok) return std::nullopt;
    if (n < step) return n;  // read_all stops short only at the end of the stream
  }
  // Without a length (or with more than it told): the engine's form-data stream, which carries
  // a fetch body, reads many times faster in small pieces through a buffer that stays in the
  // cache than straight into a large one: about 0.17 ms against 0.5 ms for a 1 MiB update piece.
  if (out.size() - start <= limit) {
    char piece[16 * 1024];
    for (;;) {
      GError* error = nullptr;
      gssize n = g_input_stream_read(stream, piece, sizeof piece, nullptr, &error);
      GErrorPtr owned(error);
      if (n < 0) return std::nullopt;
      if (n == 0) return out.size() - start;
      out.append(piece, static_cast<std::size_t>(n));
      if (out.size() - start > limit) break;
    }
  }
  // Past the limit only the size is wanted, for the refusal.
  auto rest = skip_rest(stream);
  if (!rest) return std::nullopt;
  return out.size() - start + *rest;
}

namespace {

void respond_with(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
                  const std::function<void(SoupMessageHeaders*)>& add_headers) {
  // The bytes take over the string's buffer: large answers are not copied again.
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             +[](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  add_headers(headers);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
             const char* allow_origin) {
  respond_with(request, status, content_type, std::move(body), [&](SoupMessageHeaders* headers) {
    if (!allow_origin) return;
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  });
}

void respond_own_page(WebKitURISchemeRequest* request, std::string html) {
  respond_with(request, 200, "text/html; charset=utf-8", std::move(html), [](SoupMessageHeaders* headers) {
    soup_message_headers_append(headers, "Content-Security-Policy", "frame-ancestors 'none'");
    soup_message_headers_append(headers, "X-Frame-Options", "DENY");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  });
}

}  // namespace zelvo::shell
