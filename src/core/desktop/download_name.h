// Names of downloaded files: what a suggested name becomes, and which free name a download takes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace zelvo {

inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::string_view kFallbackDownloadName = "download";

// A plain file name from what a server or page suggested: the part after the last "/" or "\",
// without control characters, without leading dots and blanks or trailing blanks, invalid UTF-8
// replaced by "_", at most 255 bytes cut at a character boundary with the extension kept and
// no blank or dot left at the end of the cut part; "download" when nothing is left.
std::string sanitize_download_name(std::string_view suggested);

// The name split before its extension: "report.txt" -> {"report", ".txt"}, with the double
// endings .tar.gz, .tar.xz and .tar.bz2 kept whole; a name without one has an empty extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name);

// `name` when `taken(name)` is false, otherwise the first free of "stem (1).ext",
// "stem (2).ext", ..., each cut to 255 bytes in its stem. Fails after 9999 numbers.
Result<std::string> free_download_name(std::string_view name, const std::function<bool(std::string_view)>& taken);

// Moves the finished file `temp_name` of `folder` to a free name based on `wanted`, never
// replacing a file that exists, also when one appears meanwhile. `reserved` names those that
// other downloads have chosen and not yet finished. Returns the name taken.
Result<std::string> commit_download(const std::string& folder, const std::string& temp_name, std::string_view wanted,
                                    const std::function<bool(std::string_view)>& reserved);

// True when a directory entry of that name exists (a dangling link counts).
bool name_exists(const std::string& folder, std::string_view name);

}  // namespace zelvo
