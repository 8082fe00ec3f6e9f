// Opening links and files with the desktop's default programs, and starting desktop entries.
//
// Thread rules: any thread may call any member. Errors are the desktop's own texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zt::platform {

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;

  // `event_time` is the server time of the request, so that the opened program may take the front.
  [[nodiscard]] virtual std::expected<void, std::string> open_uri(const std::string& uri,
                                                                  std::uint32_t event_time) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> open_file(const std::string& path) = 0;
  // A ".desktop" file started as the desktop would, the arguments as its files or links.
  [[nodiscard]] virtual std::expected<void, std::string> launch_desktop_file(
      const std::string& path, const std::vector<std::string>& args) = 0;
};

}  // namespace zt::platform
