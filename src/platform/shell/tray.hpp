// The notification-area (tray) icon and its menu.
//
// Left click (a status notifier host's "Activate") calls `on_activate`; the menu opens on the right
// click only and a chosen entry calls `on_item` with its id. A desktop with no tray at all is normal:
// `show` still succeeds and the icon simply is not seen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace zt::platform::shell {

enum class TrayItemKind : std::uint8_t { plain, check, separator };

struct TrayItem {
  std::string id;  // "" for a separator
  std::string label;
  TrayItemKind kind = TrayItemKind::plain;
  bool checked = false;
};

struct TraySpec {
  std::string tooltip;
  std::string icon_name;  // icon theme name; "" for none
  std::vector<TrayItem> items;
  // The program's own picture (SVG or PNG bytes), for hosts that show pixmaps; "" for none.
  std::string icon_image{};
};

// Where the icon is shown; for the log and for tests.
enum class TrayHost : std::uint8_t { none, status_notifier, xembed };

class Tray {
 public:
  virtual ~Tray() = default;

  // Main thread, once. Both callbacks run on the main thread. A check entry does not tick itself
  // when chosen: it keeps showing what `set_checked` said last, so it never shows a state the
  // program did not take. Fails with "shell.tray_failed" {error}.
  [[nodiscard]] virtual Status show(const TraySpec& spec, std::function<void()> on_activate,
                                    std::function<void(std::string_view id)> on_item) = 0;
  // Any thread; applied on the main thread. Unknown ids are ignored.
  virtual void set_label(std::string_view id, std::string label) = 0;
  virtual void set_checked(std::string_view id, bool checked) = 0;
  // Main thread.
  [[nodiscard]] virtual TrayHost host() const = 0;
};

}  // namespace zt::platform::shell
