/*
 * Builds the set of PC facilities piece by piece and gives up at the first failure that is not a
 * missing X extension. Input and blocker share one watchdog, and each is replaced by an inert
 * class when its extension is missing. Windows and pointer speed have no such replacement, so
 * their failure fails the whole.
 */
#include "platform/linux/pc/linux_pc.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

namespace zt::platform::x11 {

namespace {

// In place of what the server cannot do: nothing is sent, nothing is blocked.
class NoInput final : public InputInjector {
 public:
  void key(std::uint16_t, bool) override {}
  void button(unsigned, bool) override {}
  void move_relative(int, int) override {}
};

class NoBlocker final : public InputBlocker {
 public:
  explicit NoBlocker(Fail why) : why_(std::move(why)) {}
  Status set_floating(DeviceClass, bool floating) override {
    // Attaching succeeds, as nothing was ever floated; only a request to float reports the reason.
    if (!floating) return ok();
    return std::unexpected(why_);
  }
  std::vector<PhysicalEvent> poll_events(std::chrono::milliseconds timeout) override {
    // Waits the timeout out, so that a caller polling in a loop does not spin.
    std::this_thread::sleep_for(timeout);
    return {};
  }
  void forward(const PhysicalEvent&) override {}

 private:
  Fail why_;
};

bool only_missing(const Fail& f) {
  return f.key == "platform.no_xtest" || f.key == "platform.no_xinput2";
}

}  // namespace

Result<std::unique_ptr<LinuxPc>> LinuxPc::create(std::string watchdog, std::string state_file,
                                                 std::string held_file) {
  std::unique_ptr<LinuxPc> pc(new LinuxPc());
  auto shared_watchdog = std::make_shared<InputWatchdog>(std::move(watchdog));
  if (auto input = XTestInput::create(shared_watchdog, std::move(held_file))) {
    pc->input_ = std::move(*input);
  } else if (only_missing(input.error())) {
    pc->missing_ = input.error();
    pc->input_ = std::make_unique<NoInput>();
  } else {
    return std::unexpected(input.error());
  }
  if (auto blocker = XiBlocker::create(shared_watchdog, std::move(state_file))) {
    pc->blocker_ = std::move(*blocker);
  } else if (only_missing(blocker.error())) {
    // With both extensions missing, the input's reason stays, as it was found first.
    if (!pc->missing_) pc->missing_ = blocker.error();
    pc->blocker_ = std::make_unique<NoBlocker>(blocker.error());
  } else {
    return std::unexpected(blocker.error());
  }
  pc->windows_ = ZT_TRY(EwmhWindows::create());
  pc->pointer_speed_ = ZT_TRY(XPointerSpeed::create());
  return pc;
}

std::string watchdog_beside_program() {
  std::error_code error;
  // The link names the running executable, so the result depends on neither the working folder nor
  // argv[0].
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / "zav-tiller-input-watchdog").string();
}

}  // namespace zt::platform::x11
