// The pages built into the program, stored Brotli-compressed and served under the local origin.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/pages/embedded.h"

namespace zelvo {

Result<std::string> brotli_decompress(std::string_view stored);

struct ServedAsset {
  std::string key;
  std::string mime_type;
  std::string body;  // decompressed
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const embedded::Asset> entries) : entries_(entries) {}

  const embedded::Asset* find(std::string_view key) const;
  // The entry a request path resolves to: the path itself (one trailing "/" removed, a leading
  // "/" added, empty meaning index.html), then with ".html", then with "/index.html", then
  // "/index.html". Decompressed on every request; nothing is cached.
  std::optional<const embedded::Asset*> resolve(std::string_view request_path) const;
  Result<ServedAsset> serve(std::string_view request_path) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const embedded::Asset> entries_;
};

std::string mime_type_for(std::string_view key);

}  // namespace zelvo
