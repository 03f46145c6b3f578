// Owning pointers for GLib and GIO values, for code that links GLib alone: the web-process
// extension as well as the window shell. Where GLib declares an autoptr for a type, plain GLib
// code may use g_autoptr instead.
#pragma once

#include <glib-object.h>
#include <gio/gio.h>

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
using GVariantPtr = std::unique_ptr<GVariant, Release<g_variant_unref>>;
using GUriPtr = std::unique_ptr<GUri, Release<g_uri_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, Release<g_hash_table_unref>>;
// The list only: its items are borrowed.
using GListPtr = std::unique_ptr<GList, Release<g_list_free>>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* p) { return GObjectPtr<T>(p); }

// A reference of our own on an object that something else owns (a widget in a container), so
// that its handlers can be disconnected after the container has let it go.
template <class T>
GObjectPtr<T> hold(T* p) { return GObjectPtr<T>(static_cast<T*>(g_object_ref(p))); }

}  // namespace zelvo::shell
