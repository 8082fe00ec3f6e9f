// The overlay on a real display (overlay_x11_test.sh makes it: two monitors, openbox, with or
// without a compositing manager): its window over the whole screen, clicks that go through to the
// game's window below, the focus that stays there, items placed on the game's monitor, the hide
// after the last item, the idle watcher's end of the window and the next effect's new one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/json/parse.hpp"
#include "effects/overlay.hpp"
#include "embedded/app_assets.hpp"
#include "platform/linux/pc/ewmh_windows.hpp"
#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/linux/shell/test_loop.hpp"
#include "platform/linux/shell/web_host.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"
// Xlib last: its macros (Status, None, ...) would clash with the program's names above.
#include <X11/Xlib.h>
// The program's Xlib wrapper has taken Xlib's Status macro away; the shape header still needs it.
typedef int Status;
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace zt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_shell::testing::pump_until;
using SteadyClock = std::chrono::steady_clock;

struct Event {
  std::string name;
  json::Value payload;
  SteadyClock::time_point at;
};

// The game: a plain window on the left monitor that records the clicks it gets.
struct GameWindow {
  GameWindow() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    set_monitors();
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 800, 600, 0, 0, 0x303030);
    XStoreName(display, window, "game");
    XSelectInput(display, window, ButtonPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    XFlush(display);
  }
  ~GameWindow() {
    if (display == nullptr) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  // Two monitors, as `xrandr --setmonitor` makes them; the server keeps a client's monitors only
  // while that client is connected, so the game's connection holds them. The right one takes the
  // screen's output, which ends the automatic monitor over the whole screen.
  void set_monitors() {
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
    auto add = [&](const char* name, int x, int width, int height, bool primary, bool with_output) {
      XRRMonitorInfo* m = XRRAllocateMonitor(display, with_output ? 1 : 0);
      m->name = XInternAtom(display, name, False);
      m->primary = primary;
      m->x = x;
      m->y = 0;
      m->width = width;
      m->height = height;
      m->mwidth = width / 4;
      m->mheight = height / 4;
      if (with_output) m->outputs[0] = output;
      XRRSetMonitor(display, root, m);
      XRRFreeMonitors(m);
    };
    add("right", 1280, 1920, 1080, true, output != 0);
    add("left", 0, 1280, 1024, false, false);
    if (resources) XRRFreeScreenResources(resources);
    XSync(display, False);
  }
  bool got_click(std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    XEvent e;
    while (SteadyClock::now() < end) {
      while (XPending(display) > 0) {
        XNextEvent(display, &e);
        if (e.type == ButtonPress) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Display* display = nullptr;
  Window window = 0;
};

Window active_window(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == 0 &&
      data && count == 1) {
    active = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return active;
}

int run(const std::string& command) {
  return std::system(command.c_str());
}

std::vector<int> ints(const json::Value& array) {
  std::vector<int> out;
  for (const auto& v : array.as_array()) out.push_back(static_cast<int>(v.number_as_double()));
  return out;
}

records::Media media(std::string file, std::string pos, float seconds) {
  records::Media m;
  m.file = std::move(file);
  m.pos = std::move(pos);
  m.size = 30;
  m.seconds = seconds;
  m.volume = 50;
  return m;
}

TEST(OverlayX11, ShowsOverEveryMonitorLetsClicksThroughAndComesAndGoesWithItsContent) {
  const char* media_env = std::getenv("ZT_OVERLAY_MEDIA");
  ASSERT_NE(media_env, nullptr) << "run through overlay_x11_test.sh";
  const fs::path media_dir = media_env;
  const bool composited_run = std::string(std::getenv("ZT_OVERLAY_MODE")) == "composited";
  i18n::i18n_set_lang(i18n::Lang::en);

  auto ui = platform::linux_shell::GtkShellUi::create("zt-overlay-test");
  ASSERT_TRUE(ui);
  platform::linux_shell::WebHost host(
      **ui, platform::linux_shell::WebHostConfig{embedded::app_assets(), media_dir.string(), true, false});
  auto desktop = platform::x11::EwmhWindows::create();
  ASSERT_TRUE(desktop);
  platform::SystemClock clock;
  std::mutex mutex;
  std::vector<std::string> log;
  effects::Overlay overlay(effects::OverlayDeps{**ui, host, **desktop, clock,
                                                [&](std::string_view kind, const std::string& text) {
                                                  std::lock_guard lock(mutex);
                                                  log.push_back(std::string(kind) + " " + text);
                                                },
                                                1500ms});
  overlay.listen_overlay_events();
  std::vector<Event> events;
  for (const char* name : {"overlay-layout", "media-done", "overlay-ready"}) {
    host.listen(name, [&events, name](std::string_view, const std::string& payload) {
      events.push_back({name, json::parse_json(payload).value_or(json::Value()), SteadyClock::now()});
    });
  }
  auto last_layout = [&]() -> const json::Value* {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == "overlay-layout") return &it->payload;
    }
    return nullptr;
  };
  auto done_count = [&] {
    return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.name == "media-done"; });
  };
  // Wait for the compositing manager's arrival (or its absence) as GTK sees it.
  ASSERT_TRUE(pump_until([&] { return host.composited() == composited_run; }, 60000ms));

  GameWindow game;
  ASSERT_NE(game.display, nullptr);
  // The window manager placed it; the game goes onto the left monitor and to the front, asked again
  // until the window manager (slow on a loaded machine) has taken the window in.
  const std::string id = std::to_string(game.window);
  auto placed = [&] {
    (void)run("xdotool windowmove " + id + " 100 100 >/dev/null 2>&1");
    (void)run("xdotool windowactivate " + id + " >/dev/null 2>&1");
    return pump_until([&] { return active_window(game.display) == game.window; }, 500ms);
  };
  ASSERT_TRUE(pump_until(placed, 60000ms));

  // A dim and a picture, as a donation's steps would send them.
  overlay.overlay_dim(40, "#000000", 200);
  overlay.show_overlay_media((media_dir / "dot.png").string(), media("dot.png", "c", 1.5f));
  ASSERT_TRUE(pump_until([&] {
    const auto* l = last_layout();
    return l && !l->find("items")->as_array().empty();
  }));
  const json::Value& layout = *last_layout();
  EXPECT_EQ(layout.find("veil")->find("opacity")->number_as_double(), 0.4);
  EXPECT_NE(layout.find("veil")->find("transition")->as_string().find("200ms"), std::string::npos);
  // The game is on the left monitor: the box covers it, measured from the screen's corner.
  ASSERT_EQ(layout.find("boxes")->as_array().size(), 1u);
  EXPECT_EQ(ints(layout.find("boxes")->as_array()[0]), (std::vector<int>{0, 0, 1280, 1024}));

  // The window: override-redirect, over the whole screen, mapped, and not in front for the WM.
  GtkWindow* gtk_overlay = host.gtk_window("overlay");
  ASSERT_NE(gtk_overlay, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_overlay)); }));
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(gtk_overlay)));
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(game.display, xid, &attributes), 0);
  EXPECT_TRUE(attributes.override_redirect);
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(std::vector<int>({attributes.x, attributes.y, attributes.width, attributes.height}),
            (std::vector<int>{0, 0, 3200, 1080}));
  EXPECT_EQ(attributes.depth, 32);

  // Clicks where the overlay lies reach the game; the game keeps the focus.
  ASSERT_EQ(run("xdotool mousemove 300 300 click 1"), 0);
  EXPECT_TRUE(game.got_click(30000ms));
  EXPECT_EQ(active_window(game.display), game.window);

  // Without a compositor only the items are drawn: the window's shape is the picture alone.
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(game.display, xid, ShapeBounding, &count, &ordering);
  if (composited_run) {
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].width, 3200);
  } else {
    ASSERT_EQ(count, 1);
    EXPECT_LT(rects[0].width, 1280);
    EXPECT_GT(rects[0].x, 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(log, std::vector<std::string>{"info " + i18n::tr("overlay.no_compositor")});
  }
  if (rects) XFree(rects);

  // Videos with and without sound play once and end; a damaged file and a name that leaves the
  // folder end at once. The dim stays, so the window does too.
  for (const char* file : {"clip.webm", "sound.mp4", "damaged.mp4", "../outside.png"}) {
    overlay.show_overlay_media((media_dir / file).string(), media(file, "tl", 0.0f));
  }
  ASSERT_TRUE(pump_until([&] { return done_count() == 5; }, 60000ms));
  EXPECT_TRUE(overlay.view().active_media.empty());
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(gtk_overlay)));

  // The veil fades out in 100 ms; the window hides 80 ms after that.
  const auto undimmed = SteadyClock::now();
  overlay.overlay_dim(0, "#000000", 100);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(host.gtk_window("overlay"))); }));
  EXPECT_GE(SteadyClock::now() - undimmed, 180ms);

  // The idle watcher finds a quiet period and nothing shown: the window goes.
  ASSERT_TRUE(pump_until([&] { return !host.exists("overlay"); }, 60000ms));
  EXPECT_FALSE(overlay.view().window_created);

  // The next effect builds it again.
  events.clear();
  overlay.overlay_dim(30, "#102030", 0);
  ASSERT_TRUE(pump_until([&] {
    const auto* l = last_layout();
    return l && l->find("veil")->find("opacity")->number_as_double() == 0.3;
  }));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(host.gtk_window("overlay"))); }));
  EXPECT_EQ(active_window(game.display), game.window);
  overlay.overlay_dim(0, "#102030", 0);
  overlay.close();
}

}  // namespace
}  // namespace zt::app
