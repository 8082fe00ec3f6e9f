// Fakes of input injection and input blocking: they record every call with its time on the test
// clock, and let a test react to an event (a stop in the middle of a hold) at an exact moment.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/pc/input.hpp"
#include "platform/pc/input_block.hpp"

namespace zt::platform::fake {

struct InputEvent {
  enum class Kind : std::uint8_t { key, button, move };
  Kind kind = Kind::key;
  std::uint16_t code = 0;  // evdev code of a key
  unsigned button = 0;     // X button number
  bool press = false;
  int dx = 0;
  int dy = 0;
  std::chrono::milliseconds at{0};  // on the test clock, since `since`
};

class FakeInput final : public InputInjector {
 public:
  explicit FakeInput(Clock& clock) : clock_(clock), since_(clock.now()) {}

  void key(std::uint16_t evdev_code, bool press) override;
  void button(unsigned x_button, bool press) override;
  void move_relative(int dx, int dy) override;

  [[nodiscard]] std::vector<InputEvent> events() const;
  // Keys and buttons pressed and not yet released, as the server would see them.
  [[nodiscard]] std::set<std::uint16_t> keys_down() const;
  [[nodiscard]] std::set<unsigned> buttons_down() const;
  // Called on the injecting thread after each event is recorded, without the fake's lock.
  void on_event(std::function<void(const InputEvent&)> hook);

 private:
  void record(InputEvent event);

  Clock& clock_;
  const MonotonicTime since_;
  mutable std::mutex mutex_;
  std::vector<InputEvent> events_;
  std::function<void(const InputEvent&)> hook_;
};

class FakeBlocker final : public InputBlocker {
 public:
  Status set_floating(DeviceClass device_class, bool floating) override;
  // Waits in real time (never on the test clock, so a stepping clock is not pushed on) for events the
  // test pushed.
  std::vector<PhysicalEvent> poll_events(std::chrono::milliseconds timeout) override;
  void forward(const PhysicalEvent& event) override;

  void push(std::vector<PhysicalEvent> events);
  void fail_next_float(std::string why);
  [[nodiscard]] bool floating(DeviceClass device_class) const;
  // Every change of state, in order ("float keyboard", "attach pointer").
  [[nodiscard]] std::vector<std::string> changes() const;
  [[nodiscard]] std::vector<PhysicalEvent> forwarded() const;
  // Real-time bounded wait until the pushed events have all been taken and handled.
  [[nodiscard]] bool await_drained(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool keyboard_floating_ = false;
  bool pointer_floating_ = false;
  std::optional<std::string> fail_next_;
  std::deque<PhysicalEvent> pending_;
  std::size_t in_hand_ = 0;
  std::vector<std::string> changes_;
  std::vector<PhysicalEvent> forwarded_;
};

}  // namespace zt::platform::fake
