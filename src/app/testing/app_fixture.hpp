// A State on fakes, for the shell's tests: every facility scripted, the settings store in the test's
// own folder, the English catalogue loaded.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/shell/fake_shell.hpp"

namespace zt::app::testing {

struct AppFixture {
  // `read_only`: the store of a run whose config.json could not be read, where every save fails.
  explicit AppFixture(std::optional<Fail> read_only = std::nullopt);
  ~AppFixture();

  platform::fake::FakePlatform fake;
  platform::fake_shell::FakeShellUi ui;
  platform::fake_shell::FakeWebWindows windows;
  platform::fake_shell::FakeTray tray;
  platform::fake_shell::FakeHotkeys hotkeys;
  config::SettingsStore settings;
  State state{fake.platform, Desktop{ui, windows, tray, hotkeys}, settings};

  // Changes the live settings without saving them.
  void set(const std::function<void(records::Config&)>& change);
  // What config.json holds now; nothing before the first save.
  [[nodiscard]] std::optional<std::string> saved_text() const;
  // `paused` as config.json holds it; nothing before the first save.
  [[nodiscard]] std::optional<bool> saved_paused() const;

  // The text of every log line in the ring, oldest first.
  [[nodiscard]] std::vector<std::string> log_texts() const;
  // The payloads of the events of that name sent to the main window, in order.
  [[nodiscard]] std::vector<std::string> emitted(std::string_view event) const;
};

}  // namespace zt::app::testing
