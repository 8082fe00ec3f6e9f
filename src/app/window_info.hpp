// One visible top-level window, an element of the `open_windows` reply.
#pragma once

#include <string>

namespace zt::app {

struct WindowInfo {
  std::string exe{};    // file name of the window's process image, letter case kept
  std::string title{};  // the window title
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

}  // namespace zt::app
