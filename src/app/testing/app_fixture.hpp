// A State on fakes, for the shell's tests: every facility scripted, the settings in memory, the
// English catalogue loaded.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_access.hpp"
#include "app/state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/shell/fake_shell.hpp"

namespace zt::app::testing {

// The settings in memory. Records each save; a scripted failure answers the next one.
class FakeSettings final : public Settings {
 public:
  [[nodiscard]] records::Config snapshot() const override;
  void read(const std::function<void(const records::Config&)>& read) const override;
  [[nodiscard]] std::optional<SettingsCopy> change(
      const std::function<bool(records::Config&)>& change) override;
  [[nodiscard]] Status save(const SettingsCopy& copy) override;

  void fail_next_save(Fail failure);
  // The copies saved so far, oldest first.
  [[nodiscard]] std::vector<records::Config> saved() const;

 private:
  mutable std::mutex mutex_;
  records::Config live_;
  std::uint64_t taken_ = 0;
  std::vector<records::Config> saved_;
  std::deque<Fail> failures_;
};

struct AppFixture {
  AppFixture();
  ~AppFixture();

  platform::fake::FakePlatform fake;
  platform::fake_shell::FakeShellUi ui;
  platform::fake_shell::FakeWebWindows windows;
  platform::fake_shell::FakeTray tray;
  platform::fake_shell::FakeHotkeys hotkeys;
  FakeSettings settings;
  State state{fake.platform, Desktop{ui, windows, tray, hotkeys}, settings, fake.root.path() / "config"};

  // The text of every log line in the ring, oldest first.
  [[nodiscard]] std::vector<std::string> log_texts() const;
  // The payloads of the events of that name sent to the main window, in order.
  [[nodiscard]] std::vector<std::string> emitted(std::string_view event) const;
};

}  // namespace zt::app::testing
