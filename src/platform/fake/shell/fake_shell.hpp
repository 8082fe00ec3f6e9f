// Scripted fakes of the shell's facilities for tests of the code above them.
//
// Each records what it was asked and answers as the test scripted it. A call the test did not
// script (a geometry nobody set, a dialog nobody answered) is a test failure, not a quiet default.
// Nothing here runs by itself: posted tasks and timers run when the test says so. Posting and
// emitting may come from any thread (the code under test has its own); the rest is the test's.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/file_dialog.hpp"
#include "platform/shell/hotkeys.hpp"
#include "platform/shell/shell_ui.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/web_windows.hpp"

namespace zt::platform::fake_shell {

class FakeShellUi final : public shell::ShellUi {
 public:
  void post(shell::Task task) override;
  void post_after(std::chrono::milliseconds delay, shell::Task task) override;
  [[nodiscard]] bool on_main_thread() const override { return on_main_thread_; }
  void quit(int exit_code) override;

  // Runs the posted tasks, also those they post, until none is left; returns how many ran.
  int run_posted();
  // Runs the timers due within `span` from now (in due order) and the tasks they post.
  int advance(std::chrono::milliseconds span);

  void set_on_main_thread(bool yes) { on_main_thread_ = yes; }
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
  [[nodiscard]] std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

 private:
  [[nodiscard]] std::optional<shell::Task> take_posted();

  mutable std::mutex mutex_;
  std::deque<shell::Task> posted_;
  std::multimap<std::chrono::milliseconds, shell::Task> timers_;
  std::chrono::milliseconds now_{0};
  bool on_main_thread_ = true;
  std::optional<int> exit_code_;
};

class FakeWebWindows final : public shell::WebWindows {
 public:
  struct Window {
    shell::WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool maximized = false;
    std::optional<shell::Geometry> geometry;  // scripted with set_geometry or script_geometry
  };
  struct Emitted {
    std::string label;  // "*" for every window
    std::string event;
    std::string payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };

  void set_event_handler(shell::WindowEventHandler handler) override { handler_ = std::move(handler); }
  void set_dispatcher(shell::Dispatcher dispatcher) override { dispatcher_ = std::move(dispatcher); }
  void listen(std::string_view event, shell::PageEventHandler handler) override;
  [[nodiscard]] bool composited() const override { return composited_; }
  [[nodiscard]] Status create(const shell::WindowSpec& spec) override;
  [[nodiscard]] bool exists(std::string_view label) const override {
    return windows_.contains(std::string(label));
  }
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

  // Script.
  void fail_next_create(Fail failure) { next_create_failure_ = std::move(failure); }
  void script_geometry(std::string_view label, shell::Geometry g) { window(label).geometry = g; }
  void minimize(std::string_view label) { window(label).minimized = true; }
  void set_composited(bool yes) { composited_ = yes; }
  // What a page does with ipc.js's emit: the listeners of `event` get it (on the test's thread).
  void page_emit(std::string_view label, std::string_view event, const std::string& payload_json);
  // What the window manager or the page would do.
  void request_close(std::string_view label);
  // Runs the `then` of the oldest pending flush (as if the page answered or the time ran out).
  void complete_flush();
  // Calls the dispatcher as a page would; the answer arrives in the returned value.
  [[nodiscard]] std::optional<shell::Answer> call(shell::Call call);

  // Record.
  [[nodiscard]] Window& window(std::string_view label);
  [[nodiscard]] std::vector<Emitted> emitted() const {
    std::lock_guard lock(emitted_mutex_);
    return emitted_;
  }
  [[nodiscard]] const std::vector<std::string>& created() const { return created_; }
  [[nodiscard]] std::size_t pending_flushes() const { return flushes_.size(); }
  void clear_emitted() {
    std::lock_guard lock(emitted_mutex_);
    emitted_.clear();
  }

 private:
  std::map<std::string, Window, std::less<>> windows_;
  shell::WindowEventHandler handler_;
  shell::Dispatcher dispatcher_;
  std::optional<Fail> next_create_failure_;
  std::multimap<std::string, shell::PageEventHandler, std::less<>> listeners_;
  bool composited_ = true;
  mutable std::mutex emitted_mutex_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> created_;
  std::deque<std::pair<std::string, shell::Task>> flushes_;
};

class FakeTray final : public shell::Tray {
 public:
  [[nodiscard]] Status show(const shell::TraySpec& spec, std::function<void()> on_activate,
                            std::function<void(std::string_view id)> on_item) override;
  void set_label(std::string_view id, std::string label) override;
  void set_checked(std::string_view id, bool checked) override;
  [[nodiscard]] shell::TrayHost host() const override { return host_; }

  void fail_next_show(Fail failure) { next_failure_ = std::move(failure); }
  void set_host(shell::TrayHost host) { host_ = host; }
  void activate() const;
  void choose(std::string_view id) const;
  // The entry as it stands (the failure of the test when there is none).
  [[nodiscard]] const shell::TrayItem& item(std::string_view id) const;
  [[nodiscard]] bool shown() const { return shown_; }

 private:
  shell::TrayItem& find(std::string_view id);
  bool shown_ = false;
  shell::TraySpec spec_;
  std::function<void()> on_activate_;
  std::function<void(std::string_view)> on_item_;
  std::optional<Fail> next_failure_;
  shell::TrayHost host_ = shell::TrayHost::status_notifier;
};

class FakeHotkeys final : public shell::Hotkeys {
 public:
  // Texts are read with the real parser, so a bad text fails here as it does on the desktop.
  [[nodiscard]] Status add(std::string_view text, std::function<void(shell::KeyState)> handler) override;
  void remove_all() override;

  // The next add of this combination fails as refused by the system ("hotkey.taken").
  void refuse(std::string_view text);
  // Presses (and releases) a registered combination; a failure of the test when none matches.
  void press(std::string_view text, shell::KeyState state = shell::KeyState::pressed);
  [[nodiscard]] std::vector<std::string> registered() const;
  [[nodiscard]] int remove_all_calls() const { return remove_all_calls_; }

 private:
  struct Entry {
    std::string text;
    shell::HotkeyCombo combo;
    std::function<void(shell::KeyState)> handler;
  };
  std::vector<Entry> entries_;
  std::vector<shell::HotkeyCombo> refused_;
  int remove_all_calls_ = 0;
};

class FakeFileDialog final : public shell::FileDialog {
 public:
  void open_file(const shell::OpenFileRequest& request,
                 std::function<void(std::optional<std::string>)> done) override;
  // The answer of the next dialog (nullopt: cancelled).
  void answer_next(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
  [[nodiscard]] const std::vector<shell::OpenFileRequest>& requests() const { return requests_; }

 private:
  std::deque<std::optional<std::string>> answers_;
  std::vector<shell::OpenFileRequest> requests_;
};

class FakeSingleInstance final : public shell::SingleInstance {
 public:
  [[nodiscard]] Result<shell::Claim> claim(const shell::Handover& ours,
                                           std::function<void(shell::Handover)> on_handover) override;
  void script_claim(Result<shell::Claim> outcome) { outcome_ = std::move(outcome); }
  // A later start of the program, as the listener would report it.
  void start_again(shell::Handover handover) const;

 private:
  std::optional<Result<shell::Claim>> outcome_;
  std::function<void(shell::Handover)> on_handover_;
};

}  // namespace zt::platform::fake_shell
