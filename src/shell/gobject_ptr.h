// Owning pointers for GLib, GIO, Soup and WebKit values: the only place that releases them by
// hand.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace zelvo::shell {

// Releases a value with `release`, the C function that owns up to it (unique_ptr calls it for
// values only, never for null).
template <auto release>
struct Release {
  template <class T>
  void operator()(T* p) const { release(p); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, Release<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, Release<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, Release<g_strfreev>>;
using GErrorPtr = std::unique_ptr<GError, Release<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, Release<g_bytes_unref>>;
using GUriPtr = std::unique_ptr<GUri, Release<g_uri_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, Release<g_hash_table_unref>>;
// The list only: its items are borrowed.
using GListPtr = std::unique_ptr<GList, Release<g_list_free>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, Release<webkit_user_script_unref>>;
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, Release<webkit_script_dialog_unref>>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

// A reference of our own on an object that something else owns (a widget in a container), so
// that its handlers can be disconnected after the container has let it go.
template <class T>
GObjectPtr<T> hold(T* p) { return GObjectPtr<T>(static_cast<T*>(g_object_ref(p))); }

}  // namespace zelvo::shell
