// Opening links, files and desktop entries through GIO, as the desktop's file manager would.
#pragma once

#include "platform/pc/shell_open.hpp"

namespace zt::platform::linux_gio {

class GioShell final : public ShellOpen {
 public:
  std::expected<void, std::string> open_uri(const std::string& uri, std::uint32_t event_time) override;
  std::expected<void, std::string> open_file(const std::string& path) override;
  std::expected<void, std::string> launch_desktop_file(const std::string& path,
                                                       const std::vector<std::string>& args) override;
};

}  // namespace zt::platform::linux_gio
