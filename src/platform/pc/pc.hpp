// The facilities of the streamer's PC that effects act on, passed down together.
#pragma once

#include "platform/pc/input.hpp"
#include "platform/pc/input_block.hpp"
#include "platform/pc/monitors.hpp"
#include "platform/pc/pointer_speed.hpp"
#include "platform/pc/processes.hpp"
#include "platform/pc/shell_open.hpp"
#include "platform/pc/windows.hpp"

namespace zt::platform {

struct Pc {
  InputInjector& input;
  // The block thread's own blocker: nothing else may call it.
  InputBlocker& blocker;
  Windows& windows;
  Processes& processes;
  MonitorControl& monitors;
  PointerSpeed& pointer_speed;
  ShellOpen& shell;
};

}  // namespace zt::platform
