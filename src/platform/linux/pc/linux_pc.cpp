#include "platform/linux/pc/linux_pc.hpp"

#include <filesystem>
#include <system_error>

namespace zt::platform::x11 {

Result<std::unique_ptr<LinuxPc>> LinuxPc::create(std::string watchdog, std::string state_file) {
  std::unique_ptr<LinuxPc> pc(new LinuxPc());
  pc->input_ = ZT_TRY(XTestInput::create());
  pc->blocker_ = ZT_TRY(XiBlocker::create(std::move(watchdog), std::move(state_file)));
  pc->windows_ = ZT_TRY(EwmhWindows::create());
  pc->pointer_speed_ = ZT_TRY(XPointerSpeed::create());
  return pc;
}

std::string watchdog_beside_program() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / "zav-tiller-input-watchdog").string();
}

}  // namespace zt::platform::x11
