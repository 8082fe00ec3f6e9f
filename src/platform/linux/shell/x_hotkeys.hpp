// Global hotkeys on X11: passive key grabs on the root window of GDK's display.
//
// A grab matches the modifier state exactly, so each combination is grabbed four times: with and
// without Num Lock, with and without Caps Lock. When another client already holds one of those
// grabs the server answers BadAccess; the grabs made so far are released and the combination is
// refused as taken.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/shell/hotkeys.hpp"

namespace zt::platform::linux_shell {

class XHotkeys final : public shell::Hotkeys {
 public:
  // Main thread, after GtkShellUi::create.
  XHotkeys();
  ~XHotkeys() override;
  XHotkeys(const XHotkeys&) = delete;
  XHotkeys& operator=(const XHotkeys&) = delete;

  [[nodiscard]] Status add(std::string_view text, std::function<void(shell::KeyState)> handler) override;
  void remove_all() override;

  struct Grab {
    std::string text;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X modifier mask, locks excluded
    std::function<void(shell::KeyState)> handler;
    bool is_down = false;
  };
  // The filter on the root window's events: a matching key event, or nothing.
  bool handle(const void* xevent);

 private:
  void ungrab(const Grab& grab) const;

  std::vector<std::unique_ptr<Grab>> grabs_;
  unsigned num_lock_mask_ = 0;
  unsigned alt_mask_ = 0;
  unsigned super_mask_ = 0;
};

}  // namespace zt::platform::linux_shell
