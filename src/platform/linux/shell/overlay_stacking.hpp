// Keeps the overlay windows above the windows that map after them: an override-redirect window is
// stacked where it was put, so a game window that maps later would cover it.
#pragma once

#include <functional>
#include <vector>

using GtkWidget = struct _GtkWidget;

namespace zt::platform::linux_shell {

class OverlayStacking {
 public:
  // Main thread. `overlays` lists the overlay windows' toplevels at the moment of asking.
  explicit OverlayStacking(std::function<std::vector<GtkWidget*>()> overlays);
  ~OverlayStacking();
  OverlayStacking(const OverlayStacking&) = delete;
  OverlayStacking& operator=(const OverlayStacking&) = delete;

  // Raises every visible overlay window.
  void raise_all();

  struct Impl;

 private:
  std::function<std::vector<GtkWidget*>()> overlays_;
  bool watching_ = false;
};

}  // namespace zt::platform::linux_shell
