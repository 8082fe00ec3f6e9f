// Small owners and casts at the GLib boundary, so that no C macro with a C-style cast (G_CALLBACK,
// GTK_WINDOW, g_signal_connect) reaches our code and every GObject gets exactly one owner.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zt::platform::linux_shell {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// A GObject pointer seen as another type of its hierarchy (what GTK_WINDOW() and friends do, less
// the run-time check, which costs and only ever catches our own mistakes).
template <typename To, typename From>
To* as(From* object) {
  return static_cast<To*>(static_cast<void*>(object));
}

// Any callback as the GCallback that g_signal_connect_data wants: GLib calls it with the signal's
// own signature.
template <typename F>
GCallback callback(F* function) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

template <typename F>
gulong connect(gpointer instance, const char* signal, F* function, gpointer data) {
  return g_signal_connect_data(instance, signal, callback(function), data, nullptr, GConnectFlags{});
}

}  // namespace zt::platform::linux_shell
