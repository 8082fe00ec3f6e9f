/*
 * Turns the bytes of one image into square pixbufs, and a pixbuf into the raw pixels a tray host
 * reads over D-Bus. icon_pixbufs draws the image afresh for each size through draw_at, so a vector
 * image stays sharp; set_default_window_icon builds on it, while argb32_network_order takes one
 * finished pixbuf. Nothing is kept between calls.
 */
#include "platform/linux/shell/icon_image.hpp"

#include <gtk/gtk.h>

namespace zt::platform::linux_shell {

namespace {

GObjectPtr<GdkPixbuf> draw_at(std::string_view image, int size) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // Has to come before the first write: the loader settles its size once the image's header is
  // read.
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  const auto* bytes = reinterpret_cast<const guchar*>(image.data());
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes, image.size(), &error) != FALSE;
  if (error) g_error_free(error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error) != FALSE;
  if (error) g_error_free(error);
  if (!written || !closed) return nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!drawn) return nullptr;
  // A raster image keeps its own size; the host expects the size it asked for.
  if (gdk_pixbuf_get_width(drawn) != size || gdk_pixbuf_get_height(drawn) != size) {
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(drawn, size, size, GDK_INTERP_BILINEAR));
  }
  // The loader owns `drawn` and lets go of it when this function ends, so the result needs a
  // reference of its own.
  return GObjectPtr<GdkPixbuf>(as<GdkPixbuf>(g_object_ref(drawn)));
}

}  // namespace

std::vector<GObjectPtr<GdkPixbuf>> icon_pixbufs(std::string_view image, std::span<const int> sizes) {
  std::vector<GObjectPtr<GdkPixbuf>> drawn;
  if (image.empty()) return drawn;
  for (int size : sizes) {
    // A size that fails is skipped, so the result can be shorter than `sizes`: go by a pixbuf's
    // width, not by its index.
    if (auto pixbuf = draw_at(image, size)) drawn.push_back(std::move(pixbuf));
  }
  return drawn;
}

std::string argb32_network_order(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::string argb;
  argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Stepped by stride, since a row may be padded beyond width * channels bytes.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // A three-channel pixel has no p[3] and counts as opaque: pure red becomes ff ff 00 00.
      argb.push_back(static_cast<char>(alpha ? p[3] : 0xff));
      argb.push_back(static_cast<char>(p[0]));
      argb.push_back(static_cast<char>(p[1]));
      argb.push_back(static_cast<char>(p[2]));
    }
  }
  return argb;
}

void set_default_window_icon(std::string_view image) {
  static constexpr int sizes[] = {16, 32, 48, 64, 128};
  auto drawn = icon_pixbufs(image, sizes);
  if (drawn.empty()) return;
  GList* list = nullptr;
  for (const auto& pixbuf : drawn) list = g_list_append(list, pixbuf.get());
  gtk_window_set_default_icon_list(list);  // takes its own references
  g_list_free(list);
}

}  // namespace zt::platform::linux_shell
