// The system's open-file dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform::shell {

struct FileFilter {
  std::string name;                   // shown to the user
  std::vector<std::string> patterns;  // "*.exe", "*"
};

struct OpenFileRequest {
  std::string parent;  // label of the window the dialog belongs to ("" for none)
  std::string title;
  std::vector<FileFilter> filters;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Main thread; never blocks. `done` runs once on the main thread with the chosen file's path, or
  // nullopt when the user cancelled (or the dialog could not be shown).
  virtual void open_file(const OpenFileRequest& request,
                         std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace zt::platform::shell
