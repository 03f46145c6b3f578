// Who made a page call: judged from what the engine itself attached to the request, never
// from anything page script says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/url/url.h"

namespace zelvo {

// A document, as the permission check sees it: the shell's local origin, or a remote URL
// (for a caller, the URL of its origin).
struct CallerPage {
  bool local = false;
  Url url;
};

// What the shell knows of one call.
struct CallFacts {
  std::optional<std::string_view> origin;      // the Origin header that the engine wrote
  std::optional<std::string_view> window;      // label of our window whose web view sent it
  std::string_view method;                     // the request method
  std::optional<std::string_view> top_address; // what the window's top frame last committed
  // Whether the calling document is the top frame's, where the engine names it (engine messages
  // do, the command scheme does not).
  std::optional<bool> top_frame;
};

struct Caller {
  std::string window;   // the window's label
  std::string webview;  // the web view's label: a window holds one web view, of the same label
  CallerPage page;      // the calling document's origin
  CallerPage top;       // the window's top document, as last committed
};

// The page at `origin_or_address` (an origin such as "https://a.b", or a full address),
// reduced to its origin; an error for an opaque origin ("null", data:, about:blank).
Result<CallerPage> page_of(std::string_view origin_or_address);

// The caller of a call, or the reason it has none: no window of ours, no Origin header, an
// opaque origin, a method other than POST, no committed top document, or a call said to come
// from the top frame whose origin is not that of the committed top document. Such a call is
// refused as not allowed, whatever its name.
Result<Caller> identify_caller(const CallFacts& facts);

}  // namespace zelvo
