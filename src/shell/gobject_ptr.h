// Owning pointers for GLib, GIO, Soup and WebKit values: the only place that releases them by
// hand.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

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
struct GUriUnref {
  void operator()(GUri* u) const { if (u) g_uri_unref(u); }
};
struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { if (s) webkit_user_script_unref(s); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

}  // namespace zelvo::shell
