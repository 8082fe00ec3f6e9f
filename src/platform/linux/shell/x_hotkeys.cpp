#include "platform/linux/shell/x_hotkeys.hpp"

#include <array>
#include <string>

#include "platform/linux/shell/glib_util.hpp"
#include "platform/linux/shell/x_errors.hpp"

// clang-format off
// Last: Xlib defines macros (Status, None) that clash with our names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
// clang-format on

namespace zt::platform::linux_shell {
namespace {

Display* x_display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// The modifier bit (Mod1..Mod5) that a key symbol is mapped to, or 0.
unsigned mask_of(Display* display, KeySym sym) {
  KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  return static_cast<XHotkeys*>(data)->handle(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

XHotkeys::XHotkeys() {
  auto* display = x_display();
  num_lock_mask_ = mask_of(display, XK_Num_Lock);
  alt_mask_ = mask_of(display, XK_Alt_L);
  if (!alt_mask_) alt_mask_ = Mod1Mask;
  super_mask_ = mask_of(display, XK_Super_L);
  if (!super_mask_) super_mask_ = Mod4Mask;
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, this);
}

XHotkeys::~XHotkeys() {
  remove_all();
  gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

Status XHotkeys::add(std::string_view text, std::function<void(shell::KeyState)> handler) {
  auto combo = ZT_TRY(shell::parse_hotkey(text));
  auto* display = x_display();
  std::string keys(text);
  KeySym sym = XStringToKeysym(std::string(combo.keysym_name).c_str());
  KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (keycode == 0) return fail("hotkey.no_such_key", {{"keys", keys}});

  unsigned modifiers = 0;
  if (combo.modifiers & shell::modifier_ctrl) modifiers |= ControlMask;
  if (combo.modifiers & shell::modifier_shift) modifiers |= ShiftMask;
  if (combo.modifiers & shell::modifier_alt) modifiers |= alt_mask_;
  if (combo.modifiers & shell::modifier_super) modifiers |= super_mask_;
  for (const auto& g : grabs_) {
    if (g->keycode == keycode && g->modifiers == modifiers)
      return fail("hotkey.registered_twice", {{"keys", keys}});
  }

  auto grab = std::make_unique<Grab>(Grab{keys, keycode, modifiers, std::move(handler), false});
  Window root = XDefaultRootWindow(display);
  XErrorTrap trap(display);
  const std::array<unsigned, 4> locks{0u, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  for (auto lock : locks) {
    XGrabKey(display, static_cast<int>(keycode), modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  int error = trap.sync_and_take();
  if (error != 0) {
    ungrab(*grab);
    (void)trap.sync_and_take();
    if (error == BadAccess) return fail("hotkey.taken", {{"keys", keys}});
    return fail("hotkey.no_such_key", {{"keys", keys}});
  }
  grabs_.push_back(std::move(grab));
  return ok();
}

void XHotkeys::ungrab(const Grab& grab) const {
  auto* display = x_display();
  Window root = XDefaultRootWindow(display);
  const std::array<unsigned, 4> locks{0u, LockMask, num_lock_mask_, LockMask | num_lock_mask_};
  for (auto lock : locks) XUngrabKey(display, static_cast<int>(grab.keycode), grab.modifiers | lock, root);
}

void XHotkeys::remove_all() {
  if (grabs_.empty()) return;
  auto* display = x_display();
  XErrorTrap trap(display);
  for (const auto& g : grabs_) ungrab(*g);
  (void)trap.sync_and_take();
  grabs_.clear();
}

bool XHotkeys::handle(const void* xevent) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return false;
  const auto& key = event->xkey;
  if (event->type == KeyRelease) {
    // The combination's release, whatever the modifiers are by then (Ctrl may come up first).
    for (const auto& g : grabs_) {
      if (g->keycode != key.keycode || !g->is_down) continue;
      g->is_down = false;
      auto handler = g->handler;  // the handler may remove every hotkey, this one included
      handler(shell::KeyState::released);
      return true;
    }
    return false;
  }
  // Only the modifiers that make the combination count; locks and mouse buttons do not.
  unsigned relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
  for (const auto& g : grabs_) {
    if (g->keycode != key.keycode || (key.state & relevant) != g->modifiers) continue;
    // A held key repeats its press (GDK asks the server for detectable repeat, so no releases in
    // between): one press is reported until the key comes up.
    if (g->is_down) return true;
    g->is_down = true;
    auto handler = g->handler;
    handler(shell::KeyState::pressed);
    return true;
  }
  return false;
}

}  // namespace zt::platform::linux_shell
