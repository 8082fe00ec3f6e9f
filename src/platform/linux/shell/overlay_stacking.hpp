// Keeps the overlay windows above the windows that map after them: an override-redirect window is
// stacked where it was put, so a game window that maps later would cover it.
#pragma once

#include <array>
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
  // Gives every X window inside the overlay (the web view's own among them) an empty input shape,
  // so that no part of it takes a click.
  static void make_click_through(GtkWidget* overlay);
  // Limits what the overlay shows to these rectangles (window coordinates: x, y, width, height);
  // nullptr shows the whole window again. Nothing before the window is realised.
  static void set_visible_parts(GtkWidget* overlay, const std::vector<std::array<int, 4>>* parts);

  struct Impl;

 private:
  std::function<std::vector<GtkWidget*>()> overlays_;
  bool watching_ = false;
};

}  // namespace zt::platform::linux_shell
