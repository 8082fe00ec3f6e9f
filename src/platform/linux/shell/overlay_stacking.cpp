#include "platform/linux/shell/overlay_stacking.hpp"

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

}  // namespace

OverlayStacking::OverlayStacking(std::function<std::vector<GtkWidget*>()> overlays)
    : overlays_(std::move(overlays)) {
  GdkWindow* root = gdk_get_default_root_window();
  if (root == nullptr || !GDK_IS_X11_WINDOW(root)) return;
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, on_root_event, this);
  watching_ = true;
}

OverlayStacking::~OverlayStacking() {
  if (watching_) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

void OverlayStacking::raise_all() {
  for (GtkWidget* widget : overlays_()) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window != nullptr && gtk_widget_get_visible(widget)) gdk_window_raise(window);
  }
}

}  // namespace zt::platform::linux_shell
