// A small X client for tests and benchmarks that records every key and button event the server
// delivers, from any device and whatever window has the focus, with the moment it received it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/pc/x_connection.hpp"

namespace zt::platform::x11::testing {

struct ObservedEvent {
  enum class Kind : std::uint8_t { key, button };
  Kind kind = Kind::key;
  unsigned detail = 0;  // X key code or button number
  bool press = false;
  std::chrono::steady_clock::time_point received{};
  unsigned long server_ms = 0;  // the server's stamp: when it took the event in
};

class XObserver {
 public:
  XObserver();
  ~XObserver();

  [[nodiscard]] std::vector<ObservedEvent> events() const;
  void clear();
  // Real-time bounded wait for an event that matches.
  bool wait_for(const std::function<bool(const ObservedEvent&)>& match,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Called on the observer's thread for each event as it arrives.
  void on_event(std::function<void(const ObservedEvent&)> hook);

 private:
  void run();

  DisplayPtr display_;
  int xi_opcode_ = 0;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ObservedEvent> events_;
  std::function<void(const ObservedEvent&)> hook_;
  std::thread thread_;
};

// Keys the server holds down right now (XQueryKeymap) and buttons held (XQueryPointer).
[[nodiscard]] std::vector<unsigned> keys_down(Display* display);
[[nodiscard]] unsigned buttons_down_mask(Display* display);

// Physical slave devices floated right now, by name.
[[nodiscard]] std::vector<std::string> floating_devices(Display* display);

}  // namespace zt::platform::x11::testing
