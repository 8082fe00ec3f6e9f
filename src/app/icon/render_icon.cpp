// Build step: draws the program's SVG icon once into a PNG of the given size, so that the program
// shows its icon without loading an SVG renderer at every start.
//
//   zt_render_icon <icon.svg> <icon.png> <size>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zt_render_icon <icon.svg> <icon.png> <size>\n");
    return 2;
  }
  const int size = std::atoi(argv[3]);
  if (size <= 0) {
    std::fprintf(stderr, "zt_render_icon: bad size %s\n", argv[3]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!drawn || !gdk_pixbuf_save(drawn, argv[2], "png", &error, nullptr)) {
    std::fprintf(stderr, "zt_render_icon: %s\n", error ? error->message : "could not draw the icon");
    return 1;
  }
  g_object_unref(drawn);
  return 0;
}
