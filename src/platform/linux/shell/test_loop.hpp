// Test helper: turns the GTK main loop until a condition holds or a deadline passes.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace zt::platform::linux_shell::testing {

// The default bound is generous: a first page load starts WebKit's web process, which on a loaded
// machine under the sanitizers takes well over ten seconds. Waits return as soon as `done` holds.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
  // A ticking source so that a condition set by another thread is seen without an event.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool met = done();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

// Turns the loop for `span` whatever happens: for checking that something does NOT arrive.
inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

}  // namespace zt::platform::linux_shell::testing
