/*
 * Watches the X root window and puts the overlays back on top when a window is mapped, and shapes
 * overlays through the X Shape extension. The constructor installs on_root_event as a filter on
 * the root window, the filter calls raise_all, and raise_all asks the callback for the current
 * overlays. The two static methods need no instance, only a realised X11 window, and do nothing
 * without one.
 */
#include "platform/linux/shell/overlay_stacking.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace zt::platform::linux_shell {
namespace {

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* stacking = static_cast<OverlayStacking*>(data);
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == MapNotify) stacking->raise_all();
  return GDK_FILTER_CONTINUE;
}

void clear_input(Display* display, Window window) {
  // Zero rectangles with ShapeSet make the input region empty. Only windows that exist now are
  // reached; a child created later needs another call.
  XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) clear_input(display, children[i]);
  if (children) XFree(children);
}

}  // namespace

void OverlayStacking::make_click_through(GtkWidget* overlay) {
  GdkWindow* window = gtk_widget_get_window(overlay);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  // A window can vanish between being listed and being shaped; the trap swallows the X error that
  // follows.
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  clear_input(display, GDK_WINDOW_XID(window));
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

void OverlayStacking::set_visible_parts(GtkWidget* overlay, const std::vector<std::array<int, 4>>* parts) {
  GdkWindow* window = gtk_widget_get_window(overlay);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const int scale = gdk_window_get_scale_factor(window);
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  if (parts == nullptr) {
    // This removes the shape. An empty list is not the same as nullptr: zero rectangles hide the
    // whole window.
    XShapeCombineMask(display, GDK_WINDOW_XID(window), ShapeBounding, 0, 0, 0, ShapeSet);
  } else {
    std::vector<XRectangle> rects;
    for (const auto& p : *parts) {
      // From GTK's units to X pixels: at scale 2, {10, 20, 300, 40} becomes {20, 40, 600, 80}.
      rects.push_back({static_cast<short>(p[0] * scale), static_cast<short>(p[1] * scale),
                       static_cast<unsigned short>(p[2] * scale), static_cast<unsigned short>(p[3] * scale)});
    }
    XShapeCombineRectangles(display, GDK_WINDOW_XID(window), ShapeBounding, 0, 0, rects.data(),
                            static_cast<int>(rects.size()), ShapeSet, Unsorted);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

OverlayStacking::OverlayStacking(std::function<std::vector<GtkWidget*>()> overlays)
    : overlays_(std::move(overlays)) {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr || !GDK_IS_X11_WINDOW(root)) return;
  // The call replaces the mask, so the bits already set are kept; the substructure bit brings
  // MapNotify for the root's children.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, on_root_event, this);
  watching_ = true;
}

OverlayStacking::~OverlayStacking() {
  // The filter holds `this`, so it must go before the object does.
  if (watching_) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

void OverlayStacking::raise_all() {
  for (GtkWidget* widget : overlays_()) {
    GdkWindow* window = gtk_widget_get_window(widget);
    // Each raise goes to the top, so the last overlay listed ends up highest. Raising causes no
    // MapNotify and so does not set off another round.
    if (window != nullptr && gtk_widget_get_visible(widget)) gdk_window_raise(window);
  }
}

}  // namespace zt::platform::linux_shell
