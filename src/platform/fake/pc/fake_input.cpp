/*
 * Records injected input as a list of timed events, and plays a blockable keyboard and pointer fed
 * by the test. Injection calls meet in record(), and the held keys and buttons are worked out from
 * the list on demand. On the blocking side, push() queues events, poll_events() hands them over as
 * a batch, and await_drained() lets the test wait until that batch is done with.
 */
#include "platform/fake/pc/fake_input.hpp"

namespace zt::platform::fake {

void FakeInput::record(InputEvent event) {
  // Whole milliseconds since the fake was built; a fraction is cut off.
  event.at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - since_);
  std::function<void(const InputEvent&)> hook;
  {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
    hook = hook_;
  }
  // The copied hook runs with the lock free, so it can call events() or inject more input without
  // deadlocking.
  if (hook) hook(event);
}

void FakeInput::key(std::uint16_t evdev_code, bool press) {
  record({.kind = InputEvent::Kind::key, .code = evdev_code, .press = press});
}

void FakeInput::button(unsigned x_button, bool press) {
  record({.kind = InputEvent::Kind::button, .button = x_button, .press = press});
}

void FakeInput::move_relative(int dx, int dy) {
  record({.kind = InputEvent::Kind::move, .dx = dx, .dy = dy});
}

std::vector<InputEvent> FakeInput::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::set<std::uint16_t> FakeInput::keys_down() const {
  std::set<std::uint16_t> down;
  // Replays the history in order. Being a set, it counts repeated presses of one key once, and a
  // single release clears them.
  for (const auto& e : events()) {
    if (e.kind != InputEvent::Kind::key) continue;
    if (e.press) {
      down.insert(e.code);
    } else {
      down.erase(e.code);
    }
  }
  return down;
}

std::set<unsigned> FakeInput::buttons_down() const {
  std::set<unsigned> down;
  for (const auto& e : events()) {
    if (e.kind != InputEvent::Kind::button) continue;
    if (e.press) {
      down.insert(e.button);
    } else {
      down.erase(e.button);
    }
  }
  return down;
}

void FakeInput::on_event(std::function<void(const InputEvent&)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

Status FakeBlocker::set_floating(DeviceClass device_class, bool floating) {
  std::lock_guard guard(mutex_);
  // Attaching does not use up the scripted failure; it waits for the next call that floats a
  // device.
  if (fail_next_ && floating) {
    auto why = std::move(*fail_next_);
    fail_next_.reset();
    return fail("effects.block_failed", {{"why", why}});
  }
  bool& state = device_class == DeviceClass::keyboard ? keyboard_floating_ : pointer_floating_;
  // Asking for the state a device already has succeeds but adds nothing to changes_.
  if (state != floating) {
    state = floating;
    changes_.push_back(std::string(floating ? "float " : "attach ") +
                       (device_class == DeviceClass::keyboard ? "keyboard" : "pointer"));
  }
  changed_.notify_all();
  return ok();
}

std::vector<PhysicalEvent> FakeBlocker::poll_events(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Coming back for more is taken as the sign that the previous batch was handled. The notify
  // wakes await_drained, which can look once the wait below releases the lock.
  in_hand_ = 0;
  changed_.notify_all();
  changed_.wait_for(lock, timeout, [&] { return !pending_.empty(); });
  std::vector<PhysicalEvent> out(pending_.begin(), pending_.end());
  pending_.clear();
  // After a push of three events this is 3 until the next poll, although pending_ is already
  // empty. A timeout gives an empty batch and 0.
  in_hand_ = out.size();
  return out;
}

void FakeBlocker::forward(const PhysicalEvent& event) {
  std::lock_guard guard(mutex_);
  forwarded_.push_back(event);
}

void FakeBlocker::push(std::vector<PhysicalEvent> events) {
  std::lock_guard guard(mutex_);
  pending_.insert(pending_.end(), events.begin(), events.end());
  changed_.notify_all();
}

void FakeBlocker::fail_next_float(std::string why) {
  std::lock_guard guard(mutex_);
  fail_next_ = std::move(why);
}

bool FakeBlocker::floating(DeviceClass device_class) const {
  std::lock_guard guard(mutex_);
  return device_class == DeviceClass::keyboard ? keyboard_floating_ : pointer_floating_;
}

std::vector<std::string> FakeBlocker::changes() const {
  std::lock_guard guard(mutex_);
  return changes_;
}

std::vector<PhysicalEvent> FakeBlocker::forwarded() const {
  std::lock_guard guard(mutex_);
  return forwarded_;
}

bool FakeBlocker::await_drained(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since the last batch may still be in use. The polling side must
  // therefore poll once more after its last batch, or this runs into the limit and returns false.
  return changed_.wait_for(lock, limit, [&] { return pending_.empty() && in_hand_ == 0; });
}

}  // namespace zt::platform::fake
