// Owning pointers for GLib values: the only place that releases them by hand.
#pragma once

#include <glib-object.h>
#include <libsoup/soup.h>

#include <memory>

namespace zelvo::shell {

struct GObjectUnref {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { if (e) g_error_free(e); }
};
struct GBytesUnref {
  void operator()(GBytes* b) const { if (b) g_bytes_unref(b); }
};
struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* h) const { if (h) soup_message_headers_unref(h); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

// Adds a reference (sinking a floating one) and owns it.
template <class T>
GObjectPtr<T> ref_sink(T* p) { return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(p))); }

}  // namespace zelvo::shell
