/*
 * Serves files from a table of embedded assets. AssetTable::serve() drives the rest: resolve()
 * tries several spellings of the path through find(), brotli_decompress() unpacks the stored
 * bytes, and mime_type_for() picks the type from the key that matched, not from the request. The
 * table only refers to its entries, so their storage must outlive it and the pointers that find()
 * and resolve() hand out.
 */
#include "core/pages/assets.h"

#include <brotli/decode.h>

namespace zelvo {

Result<std::string> brotli_decompress(std::string_view stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Error{"out of memory"};
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t avail_in = stored.size();
  BrotliDecoderResult r;
  do {
    uint8_t buf[4096];
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    // The whole input is offered at once, so a request for more input can only mean a truncated
    // stream; an empty `stored` ends that way too.
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    error = r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
                ? "truncated brotli stream"
                : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  else if (avail_in != 0)
    error = "trailing bytes after brotli stream";
  // Freed only now, because the error code above is read from the state.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return Error{error};
  return out;
}

const embedded::Asset* AssetTable::find(std::string_view key) const {
  for (const auto& entry : entries_)
    if (entry.key == key) return &entry;
  return nullptr;
}

std::optional<const embedded::Asset*> AssetTable::resolve(std::string_view request_path) const {
  std::string key(request_path);
  if (!key.empty() && key.back() == '/') key.pop_back();
  // Must come before front(), which needs a non-empty key; a request for "/" is empty by now.
  if (key.empty()) key = "index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  // "docs/" tries "/docs", "/docs.html", "/docs/index.html", "/index.html". The last lets an
  // unknown path yield the index page, so nullopt also means that the table has no "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (const auto* entry = find(candidate)) return entry;
  return std::nullopt;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  auto entry = resolve(request_path);
  if (!entry) return Error{"asset not found"};
  auto body = brotli_decompress((*entry)->stored);
  if (!body) return Error{"corrupt asset " + std::string((*entry)->key) + ": " + body.error()};
  return ServedAsset{std::string((*entry)->key), mime_type_for((*entry)->key), std::move(body.value())};
}

std::string mime_type_for(std::string_view key) {
  struct Entry {
    std::string_view ending, type;
  };
  static constexpr Entry kTypes[] = {{".html", "text/html"},  {".js", "text/javascript"},
                                     {".css", "text/css"},     {".json", "application/json"},
                                     {".png", "image/png"},    {".svg", "image/svg+xml"},
                                     {".wav", "audio/wav"},    {".ico", "image/vnd.microsoft.icon"}};
  for (const auto& t : kTypes)
    if (key.ends_with(t.ending)) return std::string(t.type);
  return "application/octet-stream";
}

}  // namespace zelvo
