// Web-view windows on WebKitGTK: the tiller:// scheme, the command channel and the window
// operations the pages ask for.
//
//   tiller://app/<path>    the built-in pages, from the embedded asset table (exact names only),
//                          each with a strict Content-Security-Policy
//   tiller://media/<file>  a file of the media folder (a plain name whose real path is inside it,
//                          or that file's full path)
//   tiller://ipc/<command> POST: a raw-bytes command call (an upload) with its request headers
//
// Commands: the "zt" script message handler, answered through WebKit's reply object (the page sees
// a promise). Events: a call of ipc.js's dispatcher, evaluated in the page; events from a page come
// through the "ztev" handler. The window operations
// go through the "ztwin" handler and are done here, on the main thread, never by the dispatcher.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/shell/gtk_shell_ui.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/web_windows.hpp"

using GtkWindow = struct _GtkWindow;

namespace zt::platform::linux_shell {

struct WebHostConfig {
  shell::AssetTable assets;
  std::string media_dir;   // "" serves no media
  bool ephemeral = false;  // keep no web data (storage, caches) on disk
  // Diagnostics: one line "command <name>" on stderr for every command a page calls, so a look from
  // outside (the program's own tests, a developer) sees what the pages ask for. Names only: the
  // arguments can carry tokens.
  bool trace_commands = false;
};

class WebHost final : public shell::WebWindows {
 public:
  // Main thread, once per process (the scheme belongs to the process's web context).
  WebHost(GtkShellUi& ui, WebHostConfig config);
  ~WebHost() override;

  void set_event_handler(shell::WindowEventHandler handler) override;
  void set_dispatcher(shell::Dispatcher dispatcher) override;
  void listen(std::string_view event, shell::PageEventHandler handler) override;
  [[nodiscard]] bool composited() const override;
  // Any thread; idempotent. Ends the command thread after the command it is running: the pages'
  // later calls answer "no answer". The windows stay.
  void stop_commands();

  [[nodiscard]] Status create(const shell::WindowSpec& spec) override;
  [[nodiscard]] bool exists(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status maximize(std::string_view label) override;
  Status destroy(std::string_view label) override;
  [[nodiscard]] Result<shell::Geometry> geometry(std::string_view label) const override;
  Status set_geometry(std::string_view label, const shell::Geometry& geometry) override;
  void flush_page(std::string_view label, std::chrono::milliseconds timeout, shell::Task then) override;
  void emit(std::string_view label, std::string_view event, std::string payload_json) override;
  void emit_all(std::string_view event, std::string payload_json) override;

  // Main thread. For dialogs that belong to a window; nullptr when there is none.
  [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zt::platform::linux_shell
