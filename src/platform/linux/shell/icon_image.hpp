// The program's icon on the desktop: drawn from one image (SVG or PNG bytes, as the program embeds
// it) at the sizes each place wants, for the tray item's pixmaps and for the windows.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/shell/glib_util.hpp"

using GdkPixbuf = struct _GdkPixbuf;

namespace zt::platform::linux_shell {

// The image drawn at each size (square); an image that does not load gives none.
[[nodiscard]] std::vector<GObjectPtr<GdkPixbuf>> icon_pixbufs(std::string_view image,
                                                              std::span<const int> sizes);

// A picture's pixels as ARGB32 in network byte order, one row after another: a StatusNotifierItem
// pixmap's bytes.
[[nodiscard]] std::string argb32_network_order(GdkPixbuf* pixbuf);

// Main thread: the icon of every window made from now on.
void set_default_window_icon(std::string_view image);

}  // namespace zt::platform::linux_shell
