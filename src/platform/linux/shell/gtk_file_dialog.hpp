// The open-file dialog through GtkFileChooserNative: the desktop's own dialog (through the file
// chooser portal where the desktop has one), never a nested main loop.
#pragma once

#include "platform/linux/shell/web_host.hpp"
#include "platform/shell/file_dialog.hpp"

namespace zt::platform::linux_shell {

class GtkFileDialog final : public shell::FileDialog {
 public:
  // `windows` gives the parent windows by label; it must outlive the dialogs.
  explicit GtkFileDialog(const WebHost& windows) : windows_(windows) {}

  void open_file(const shell::OpenFileRequest& request,
                 std::function<void(std::optional<std::string>)> done) override;

 private:
  const WebHost& windows_;
};

}  // namespace zt::platform::linux_shell
