// The tray icon on Linux desktops.
//
// Our own StatusNotifierItem on the session bus (freedesktop StatusNotifierItem specification,
// https://www.freedesktop.org/wiki/Specifications/StatusNotifierItem/): the host's Activate is the
// left click; the menu is exported with libdbusmenu from one GtkMenu, which the host opens on the
// right click. Where no StatusNotifierWatcher runs, a GtkStatusIcon shows the same menu in an XEmbed
// tray, if there is one; it steps back whenever a watcher is there, so no desktop shows two icons.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/shell/tray.hpp"

namespace zt::platform::linux_shell {

class StatusTray final : public shell::Tray {
 public:
  // Main thread.
  explicit StatusTray(GtkShellUi& ui);
  ~StatusTray() override;

  [[nodiscard]] Status show(const shell::TraySpec& spec, std::function<void()> on_activate,
                            std::function<void(std::string_view id)> on_item) override;
  void set_label(std::string_view id, std::string label) override;
  void set_checked(std::string_view id, bool checked) override;
  [[nodiscard]] shell::TrayHost host() const override;

  struct Impl;

 private:
  GtkShellUi& ui_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zt::platform::linux_shell
