/*
 * Shows the program in the desktop's tray in two ways: as a StatusNotifierItem on the session bus,
 * and as an XEmbed status icon while no watcher is there. show builds one GTK menu that serves
 * both, exports it over D-Bus and watches the watcher's name, whose coming and going then shows or
 * hides the status icon. Clicks from either side end in on_activate or on_item. The GTK and D-Bus
 * callbacks get a raw Impl pointer, while label and tick changes are posted through ui_ with a
 * weak one.
 */
#include "platform/linux/shell/status_tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/linux/shell/glib_util.hpp"
#include "platform/linux/shell/icon_image.hpp"

namespace zt::platform::linux_shell {
namespace {

// The item's pixmaps, a(iiay): width, height and ARGB32 bytes for each size.
GVariant* pixmap_array(const std::vector<std::pair<int, std::string>>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& [size, argb] : pixmaps) {
    // Four bytes for each pixel of a square picture: size 16 carries 16 * 16 * 4 = 1024 bytes.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&builder);
}

bool is_check_item(gpointer widget) {
  return g_type_check_instance_is_a(static_cast<GTypeInstance*>(widget), gtk_check_menu_item_get_type());
}

constexpr const char* item_path = "/StatusNotifierItem";
// Used for the menu server and for the item's Menu property; hosts find the menu only while both
// agree.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus checks calls against this text before on_item_method or on_item_property runs, so a new
// property or method needs an entry here and a branch there.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// The state the callbacks work on. It sits behind a shared_ptr so that a posted change can refer
// to it without keeping it alive; the raw pointers and ids below are released in ~Impl.
struct StatusTray::Impl {
  std::string tooltip;
  std::string icon_name;
  // The icon at the sizes panels use, ARGB32 as the item's pixmaps carry it, and the largest for
  // the XEmbed icon.
  std::vector<std::pair<int, std::string>> pixmaps;
  GObjectPtr<GdkPixbuf> status_pixbuf;
  std::function<void()> on_activate;
  std::function<void(std::string_view)> on_item;

  GtkWidget* menu = nullptr;  // owned (ref-sunk) here
  // The handler id is kept so that a tick can be set without its "activate" reaching on_menu_item.
  struct Entry {
    GtkWidget* widget;
    gulong handler;
  };
  std::map<std::string, Entry, std::less<>> entries;

  GDBusConnection* bus = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  bool watcher_present = false;
  // True from the moment the request is sent, without waiting for its answer, until the watcher's
  // name vanishes.
  bool registered = false;
  GObjectPtr<DbusmenuServer> menu_server;
  GtkStatusIcon* status_icon = nullptr;

  ~Impl();
  void register_with_watcher();
  void update_status_icon() const;
};

namespace {

// Deprecated in GTK 3, and still the only way into an XEmbed tray.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
GtkStatusIcon* new_status_icon(const std::string& icon_name, GdkPixbuf* picture) {
  if (!icon_name.empty()) return gtk_status_icon_new_from_icon_name(icon_name.c_str());
  return picture ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
}
void status_icon_set_tooltip(GtkStatusIcon* icon, const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon, text.c_str());
}
void status_icon_set_visible(GtkStatusIcon* icon, bool visible) {
  gtk_status_icon_set_visible(icon, visible);
}
bool status_icon_is_embedded(GtkStatusIcon* icon) {
  return gtk_status_icon_is_embedded(icon);
}
#pragma GCC diagnostic pop

void on_menu_item(GtkMenuItem* widget, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  // The items share this handler, so the widget's address is what leads back to the id.
  for (const auto& [id, entry] : impl->entries) {
    if (entry.widget != as<GtkWidget>(widget)) continue;
    if (is_check_item(widget)) {
      // GTK has ticked it already; the mark follows the program's state, not the click.
      auto* check = as<GtkCheckMenuItem>(widget);
      // set_active emits "activate" again, and without the block one click would recurse into this
      // function. A clicked unticked item is ticked by GTK and unticked here; it stays ticked only
      // once set_checked says so.
      g_signal_handler_block(widget, entry.handler);
      gtk_check_menu_item_set_active(check, !gtk_check_menu_item_get_active(check));
      g_signal_handler_unblock(widget, entry.handler);
    }
    std::string chosen = id;
    if (impl->on_item) impl->on_item(chosen);
    return;
  }
}

void on_icon_activate(GtkStatusIcon*, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  if (impl->on_activate) impl->on_activate();
}

void on_icon_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  gtk_menu_popup_at_pointer(as<GtkMenu>(impl->menu), nullptr);
}

void on_item_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  std::string_view name = method;
  // Answered before acting, so the host does not wait for on_activate; SecondaryActivate and
  // Scroll get this reply and nothing more.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    if (impl->on_activate) impl->on_activate();
  } else if (name == "ContextMenu") {
    // Hosts that read the exported menu open it themselves; this is for those that do not.
    gtk_menu_popup_at_pointer(as<GtkMenu>(impl->menu), nullptr);
  }
}

GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                           GError**, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "zav-tiller");
  if (name == "Title") return g_variant_new_string(impl->tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(impl->icon_name.c_str());
  if (name == "IconPixmap") return pixmap_array(impl->pixmaps);
  // False tells the host that a plain click means Activate rather than opening the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", impl->icon_name.c_str(), pixmap_array(impl->pixmaps),
                         impl->tooltip.c_str(), "");
  }
  return nullptr;
}

// Also called soon after the watch begins if a watcher already runs, and again when one restarts,
// which is why registration happens here and not in show.
void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  impl->watcher_present = true;
  impl->register_with_watcher();
  impl->update_status_icon();
}

// Also called when there is no watcher to begin with. A restarted watcher knows nothing of the
// item, so `registered` is cleared too.
void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* impl = static_cast<StatusTray::Impl*>(data);
  impl->watcher_present = false;
  impl->registered = false;
  impl->update_status_icon();
}

}  // namespace

void StatusTray::Impl::register_with_watcher() {
  if (!bus) return;
  registered = true;
  // The unique name: it is ours from the start, while the well-known one may still be on its way.
  g_dbus_connection_call(bus, watcher_name, "/StatusNotifierWatcher", watcher_name,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void StatusTray::Impl::update_status_icon() const {
  if (status_icon) status_icon_set_visible(status_icon, !watcher_present);
}

// Order matters. The D-Bus hooks go first, as they hold a raw pointer to this object. The menu
// server goes before the menu it mirrors; left to the member's own destructor, it would go after.
// The bus goes last, as unregistering the object still uses it.
StatusTray::Impl::~Impl() {
  if (watch_id) g_bus_unwatch_name(watch_id);
  if (name_id) g_bus_unown_name(name_id);
  if (object_id) g_dbus_connection_unregister_object(bus, object_id);
  menu_server.reset();
  if (status_icon) g_object_unref(status_icon);
  if (menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
  if (bus) g_object_unref(bus);
}

StatusTray::StatusTray(GtkShellUi& ui) : ui_(ui), impl_(std::make_shared<Impl>()) {}

StatusTray::~StatusTray() = default;

Status StatusTray::show(const shell::TraySpec& spec, std::function<void()> on_activate,
                        std::function<void(std::string_view id)> on_item) {
  auto& impl = *impl_;
  if (impl.menu) return fail("shell.tray_failed", {{"error", "the tray is already shown"}});
  impl.tooltip = spec.tooltip;
  impl.icon_name = spec.icon_name;
  // Ascending, because the loop leaves its last pixbuf in status_pixbuf: the 64 pixel one, if that
  // size could be drawn.
  static constexpr int sizes[] = {16, 22, 24, 32, 48, 64};
  for (auto& pixbuf : icon_pixbufs(spec.icon_image, sizes)) {
    impl.pixmaps.emplace_back(gdk_pixbuf_get_width(pixbuf.get()), argb32_network_order(pixbuf.get()));
    impl.status_pixbuf = std::move(pixbuf);
  }
  impl.on_activate = std::move(on_activate);
  impl.on_item = std::move(on_item);

  impl.menu = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes the menu ours until ~Impl releases it.
  g_object_ref_sink(impl.menu);
  for (const auto& item : spec.items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case shell::TrayItemKind::separator: widget = gtk_separator_menu_item_new(); break;
      case shell::TrayItemKind::check:
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        // Set before the handler is connected, so the starting tick is not reported as a choice.
        gtk_check_menu_item_set_active(as<GtkCheckMenuItem>(widget), item.checked);
        break;
      case shell::TrayItemKind::plain: widget = gtk_menu_item_new_with_label(item.label.c_str()); break;
    }
    gtk_menu_shell_append(as<GtkMenuShell>(impl.menu), widget);
    if (item.kind != shell::TrayItemKind::separator) {
      gulong handler = connect(widget, "activate", on_menu_item, impl_.get());
      // Ids must be unique: a second item with the same id replaces the first entry, and clicks on
      // the first widget then find no match.
      impl.entries[item.id] = {widget, handler};
    }
  }
  gtk_widget_show_all(impl.menu);

  // A missing session bus is a desktop without a notifier host: the XEmbed icon is all there is.
  GError* error = nullptr;
  impl.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (impl.bus) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_item_method, on_item_property, nullptr, {}};
    // The object is on the bus before the watch starts, so a host can read it as soon as it hears
    // of the item.
    impl.object_id = g_dbus_connection_register_object(impl.bus, item_path, node->interfaces[0], &vtable,
                                                       impl_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Process 4242 asks for org.kde.StatusNotifierItem-4242-1.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    impl.name_id = g_bus_own_name_on_connection(impl.bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                                nullptr, nullptr, nullptr);
    impl.menu_server.reset(dbusmenu_server_new(menu_path));
    // Mirrors the GTK menu, so a choice made in the host activates the GTK item and arrives in
    // on_menu_item like a local click.
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(impl.menu);
    dbusmenu_server_set_root(impl.menu_server.get(), root);
    g_object_unref(root);
    impl.watch_id =
        g_bus_watch_name_on_connection(impl.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, impl_.get(), nullptr);
  }

  // Made even when there is a bus, so that it can take over when the watcher vanishes. It starts
  // visible, since the watch reports through the main loop, after show has returned.
  impl.status_icon = new_status_icon(impl.icon_name, impl.status_pixbuf.get());
  status_icon_set_tooltip(impl.status_icon, impl.tooltip);
  connect(impl.status_icon, "activate", on_icon_activate, impl_.get());
  connect(impl.status_icon, "popup-menu", on_icon_popup, impl_.get());
  impl.update_status_icon();
  return ok();
}

void StatusTray::set_label(std::string_view id, std::string label) {
  // The id is copied, as the caller's view may be gone when the task runs; an unknown id changes
  // nothing.
  post_to(ui_, std::weak_ptr<Impl>(impl_), [id = std::string(id), label = std::move(label)](Impl& impl) {
    auto it = impl.entries.find(id);
    if (it != impl.entries.end()) gtk_menu_item_set_label(as<GtkMenuItem>(it->second.widget), label.c_str());
  });
}

void StatusTray::set_checked(std::string_view id, bool checked) {
  post_to(ui_, std::weak_ptr<Impl>(impl_), [id = std::string(id), checked](Impl& impl) {
    auto it = impl.entries.find(id);
    if (it == impl.entries.end() || !is_check_item(it->second.widget)) return;
    // set_active emits "activate" when the state changes; with the handler blocked, the program's
    // own change is not taken for a user's click.
    g_signal_handler_block(it->second.widget, it->second.handler);
    gtk_check_menu_item_set_active(as<GtkCheckMenuItem>(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, it->second.handler);
  });
}

// Main thread, as it reads without a lock what the watcher callbacks write. The registered item
// comes first; the status icon counts only once a tray has embedded it.
shell::TrayHost StatusTray::host() const {
  if (impl_->registered) return shell::TrayHost::status_notifier;
  if (impl_->status_icon && status_icon_is_embedded(impl_->status_icon)) return shell::TrayHost::xembed;
  return shell::TrayHost::none;
}

}  // namespace zt::platform::linux_shell
