// Every fake of the PC facilities in one place, with the bundle that engine tests pass down.
#pragma once

#include "platform/fake/pc/fake_desktop.hpp"
#include "platform/fake/pc/fake_input.hpp"
#include "platform/fake/pc/test_clock.hpp"
#include "platform/pc/pc.hpp"

namespace zt::platform::fake {

struct FakePc {
  explicit FakePc(Clock& clock) : input(clock) {}

  FakeInput input;
  FakeBlocker blocker;
  FakeWindows windows;
  FakeProcesses processes;
  FakeMonitors monitors;
  FakePointerSpeed pointer_speed;
  FakeShell shell;

  [[nodiscard]] Pc bundle() { return Pc{input, blocker, windows, processes, monitors, pointer_speed, shell}; }
};

}  // namespace zt::platform::fake
