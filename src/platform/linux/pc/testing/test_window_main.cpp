// zt_test_window [--stubborn] TITLE: a plain X client for tests. It maps one window titled TITLE
// with its pid, prints "ready <window id>" and runs until the window manager closes its window.
// A stubborn one ignores the close and SIGTERM, so that only SIGKILL ends it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/pc/x_connection.hpp"

int main(int argc, char** argv) {
  using namespace zt::platform::x11;
  bool stubborn = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--stubborn") == 0) {
    stubborn = true;
    first = 2;
  }
  const std::string title = argc > first ? argv[first] : "test window";
  if (stubborn) std::signal(SIGTERM, SIG_IGN);
  auto opened = open_display();
  if (!opened) return 2;
  Display* d = opened->get();
  const Window w = XCreateSimpleWindow(d, XDefaultRootWindow(d), 100, 100, 320, 200, 0, 0, 0xFFFFFF);
  XStoreName(d, w, title.c_str());
  const Atom utf8 = atom(d, "UTF8_STRING");
  XChangeProperty(d, w, atom(d, "_NET_WM_NAME"), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  const long pid = getpid();
  XChangeProperty(d, w, atom(d, "_NET_WM_PID"), atom(d, "CARDINAL"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom protocols[] = {atom(d, "WM_DELETE_WINDOW")};
  XSetWMProtocols(d, w, protocols, 1);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XEvent event;
  do {
    XNextEvent(d, &event);
  } while (event.type != MapNotify);
  std::printf("ready %lu\n", w);
  std::fflush(stdout);
  while (true) {
    XNextEvent(d, &event);
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == protocols[0] &&
        !stubborn)
      break;
  }
  return 0;
}
