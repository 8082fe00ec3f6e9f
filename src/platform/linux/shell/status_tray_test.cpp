/*
 * Plays the desktop panel's part against the tray over a real D-Bus daemon, checking what a panel
 * reads and what its clicks bring back. The fixture starts the private bus and puts its address in
 * the environment before it creates the GTK shell, so the tray and the watcher meet on that bus.
 * The watcher learns the item's service name when the tray registers, and sends its later calls
 * there. Callbacks run from the GTK main loop on the test's own thread, so each wait turns that
 * loop instead of blocking.
 */
#include "platform/linux/shell/status_tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "platform/linux/shell/test_loop.hpp"

extern char** environ;

namespace zt::platform::linux_shell {
namespace {

using testing::pump_until;

// A session bus of the test's own, started before anything in the process connects to one.
class PrivateBus {
 public:
  PrivateBus() {
    // The pipe's write end becomes the daemon's descriptor 1, where --print-address=1 makes it
    // write the address it chose.
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"dbus-daemon", "--session",         "--nofork",
                          "--nopidfile", "--print-address=1", nullptr};
    // posix_spawnp returns an error number and leaves errno alone. On failure pid_ has to be -1,
    // which the destructor skips: kill with -1 would signal every process the user may signal.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Stops at the newline, since the daemon keeps its output open and waiting for end of file
    // would hang. With the parent's write end closed, a failed spawn leaves no writer: the read
    // returns 0 and the address stays empty.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  // Waits after the signal so that no zombie is left behind.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The bus starts at the first call and lives until the process exits, so the tests share one
// daemon and one address.
PrivateBus& private_bus() {
  static PrivateBus bus;
  return bus;
}

// A status notifier watcher as a desktop's panel runs it, on its own connection to the bus.
class TestWatcher {
 public:
  TestWatcher() {
    GError* error = nullptr;
    // A connection of its own, not GLib's shared session connection, makes the watcher a separate
    // client to the tray.
    bus_ = g_dbus_connection_new_for_address_sync(
        private_bus().address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    // Exported before the name is requested: a tray that sees the name appear may register at once
    // and must find the object there.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The name is granted asynchronously. owned_ turns true only once the main loop delivers the
    // callback, so a test pumps before it relies on the watcher.
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<TestWatcher*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }
  ~TestWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_object_unref(bus_);
  }

  // Calls a method of the registered item's service and waits for the answer.
  std::optional<GVariant*> call(const char* path, const char* interface, const char* method, GVariant* args) {
    struct Pending {
      bool done = false;
      GVariant* result = nullptr;
    } pending;
    // Asynchronous because the item answers from this same thread's main loop: a blocking call
    // would stop the loop that has to produce the reply.
    g_dbus_connection_call(
        bus_, item_service.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          p->result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          p->done = true;
        },
        &pending);
    // The call gives up after 5000 ms, well within pump_until's default of 60 s, so the callback
    // has normally run before pending leaves the stack. An error reply leaves result null and
    // reads as nullopt.
    if (!pump_until([&] { return pending.done; }) || !pending.result) return std::nullopt;
    // The caller owns this reference and has to unref it.
    return pending.result;
  }

  // A toggle_state of -1 means that the entry sent no toggle-state property.
  struct Entry {
    std::int32_t id;
    std::string label;
    std::int32_t toggle_state;
  };
  // The exported menu's top-level entries, by label.
  std::map<std::string, Entry> menu() {
    std::map<std::string, Entry> entries;
    // Parent 0 is the root, depth -1 asks for all levels, and an empty list of names asks for
    // every property.
    auto layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // An empty map lets a caller inside pump_until simply ask again.
    if (!layout) return entries;
    GVariant* root = nullptr;
    guint32 revision = 0;
    // The root is a triple of id, properties and children, hence index 2 below.
    g_variant_get(*layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      Entry e{0, "", -1};
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
      const char* label = nullptr;
      // "&s" borrows the text from props, so it is copied into the entry before props is released.
      if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
      g_variant_lookup(props, "toggle-state", "i", &e.toggle_state);
      // Separators carry no label and drop out here: the five entries of the test menu come back
      // as four. Two entries with the same label would collapse into the later one.
      if (!e.label.empty()) entries[e.label] = e;
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(*layout);
    return entries;
  }

  bool owned_ = false;
  // Empty until the tray registers, which is how a test knows that it has.
  std::string item_service;

 private:
  // The method name needs no check, as the interface declares a single method. The service name is
  // borrowed from params, and the assignment copies it.
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    static_cast<TestWatcher*>(data)->item_service = service;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

// Red with a clear first column: enough to see that the picture reaches the host in the right
// byte order.
constexpr const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><rect x="1" width="3" height="4" fill="#ff0000"/></svg>)";

shell::TraySpec five_entries(std::string image = kSquare) {
  return {"ZAV Tiller",
          "",
          {{"open", "Open", shell::TrayItemKind::plain, false},
           {"", "", shell::TrayItemKind::separator, false},
           {"donations", "Donations press keys", shell::TrayItemKind::check, true},
           {"stop", "Stop everything", shell::TrayItemKind::plain, false},
           {"quit", "Quit", shell::TrayItemKind::plain, false}},
          std::move(image)};
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before GtkShellUi::create, which may connect to whatever bus the environment names
    // at that moment.
    private_bus();
    auto created = GtkShellUi::create("zt-tray-test");
    ASSERT_TRUE(created);
    ui_ = std::move(*created);
  }
  std::unique_ptr<GtkShellUi> ui_;
};

TEST_F(TrayTest, ActivateAndMenuReachTheProgramThroughTheNotifierHost) {
  // Declared before the tray, so the tray finds a watcher when it is shown and is destroyed while
  // the watcher still exists.
  TestWatcher watcher;
  ASSERT_TRUE(pump_until([&] { return watcher.owned_; }));

  int activated = 0;
  std::vector<std::string> chosen;
  StatusTray tray(*ui_);
  ASSERT_TRUE(tray.show(
      five_entries(), [&] { ++activated; }, [&](std::string_view id) { chosen.emplace_back(id); }));
  ASSERT_TRUE(pump_until([&] { return !watcher.item_service.empty(); }));
  EXPECT_EQ(tray.host(), shell::TrayHost::status_notifier);

  // The picture, as the host reads it: square pixmaps at the panel sizes, ARGB in network order.
  auto pixmap = watcher.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_TRUE(pixmap);
  GVariant* boxed = nullptr;
  g_variant_get(*pixmap, "(v)", &boxed);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(boxed); ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(boxed, i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    // Four bytes a pixel without row padding: 16 by 16 gives 1024.
    ASSERT_EQ(n, static_cast<gsize>(w) * static_cast<gsize>(h) * 4) << w;
    EXPECT_EQ(w, h);
    // The far corner: opaque red. The first pixel: clear.
    const gsize last = n - 4;
    // Network order puts alpha first, so opaque red is ff ff 00 00. Little-endian words copied as
    // they stand would read 00 00 ff ff.
    EXPECT_EQ(std::vector<int>(argb + last, argb + n), (std::vector<int>{0xff, 0xff, 0, 0})) << w;
    // The rectangle starts at x = 1 of 4, so the left quarter stays clear: columns 0 to 3 at size
    // 16.
    EXPECT_EQ(argb[0], 0) << "alpha of the clear corner at " << w;
    sizes.push_back(w);
    g_variant_unref(bytes);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
  g_variant_unref(boxed);
  g_variant_unref(*pixmap);

  // The left click.
  auto reply = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                            g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(reply);
  g_variant_unref(*reply);
  EXPECT_EQ(activated, 1);
  EXPECT_TRUE(chosen.empty());

  // The menu, as the host shows it on the right click: labels, check marks, and clicks.
  std::map<std::string, TestWatcher::Entry> menu;
  // Asks again until the export is complete. The assignment keeps the last answer, whose ids the
  // clicks below use.
  ASSERT_TRUE(pump_until([&] { return (menu = watcher.menu()).size() == 4; }));
  EXPECT_EQ(menu["Donations press keys"].toggle_state, 1);
  auto click = [&](std::int32_t id) {
    auto r = watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r);
    g_variant_unref(*r);
  };
  click(menu["Stop everything"].id);
  // The reply to the event may arrive before the program's handler has run, so the choice is
  // waited for.
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen[0], "stop");
  EXPECT_EQ(activated, 1);

  // A check entry does not tick itself: it shows what the program says.
  click(menu["Donations press keys"].id);
  ASSERT_TRUE(pump_until([&] { return chosen.size() == 2; }));
  EXPECT_EQ(chosen[1], "donations");
  // Gives a wrong tick time to reach the exported menu before it is read again.
  testing::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(watcher.menu()["Donations press keys"].toggle_state, 1);

  tray.set_checked("donations", false);
  tray.set_label("stop", "Halt");
  // Updates reach the exported menu later than the setters return, so the layout is read afresh
  // until both changes show.
  ASSERT_TRUE(pump_until([&] {
    menu = watcher.menu();
    return menu.contains("Halt") && menu["Donations press keys"].toggle_state == 0;
  }));
  EXPECT_EQ(chosen.size(), 2u);  // setting the mark is not a click
}

// The earlier watcher gave up its name when it was destroyed, so no watcher is on the bus here.
// The display must have no XEmbed tray either, or the fallback icon could find a place.
TEST_F(TrayTest, WithoutAnyTrayHostEverythingStillWorks) {
  StatusTray tray(*ui_);
  // A picture that does not load is no picture, not a failure.
  ASSERT_TRUE(tray.show(
      five_entries("<svg broken"), [] {}, [](std::string_view) {}));
  tray.set_label("open", "Open again");
  tray.set_checked("donations", false);
  // An unknown id must be ignored, not fail.
  tray.set_checked("no such entry", true);
  testing::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tray.host(), shell::TrayHost::none);
}

}  // namespace
}  // namespace zt::platform::linux_shell
