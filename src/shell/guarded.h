// Bodies of the callbacks that GTK, GLib and WebKit call: C frames sit above them, so nothing
// may unwind out of one.
#pragma once

#include <glib.h>

#include <exception>

namespace zelvo::shell {

// Runs the body of a callback; an exception is logged with `where` and goes no further.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    g_warning("%s: %s", where, e.what());
  } catch (...) {
    g_warning("%s: unknown exception", where);
  }
}

// The same for a callback that answers: `fallback` when the body threw.
template <class R, class F>
R guarded(const char* where, R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    g_warning("%s: %s", where, e.what());
  } catch (...) {
    g_warning("%s: unknown exception", where);
  }
  return fallback;
}

// A one-shot timer whose id `self->*Source` holds: arming it again replaces it, and the id is
// cleared before `Fire` runs, so that `self` never removes a source that is gone.
template <auto Source, auto Fire, class T>
void arm_timeout(T* self, guint ms) {
  guint& id = self->*Source;
  if (id) g_source_remove(id);
  id = g_timeout_add(
      ms,
      +[](gpointer p) -> gboolean {
        auto* owner = static_cast<T*>(p);
        owner->*Source = 0;
        guarded("timeout", [&] { (owner->*Fire)(); });
        return G_SOURCE_REMOVE;
      },
      self);
}

}  // namespace zelvo::shell
