// What the connection threads and the sign-in completion get from the application side: a test of
// whether they are still the current run, and the sinks through which they report.
//
// A restart raises its generation counter and starts a new thread; the thread remembers the value it
// started with and ends at its next test once the counter has moved. Counters only ever rise, so a
// replaced run never becomes current again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "app/state.hpp"
#include "codec/records/settings.hpp"
#include "core/generation.hpp"

namespace zt::app {

// The connection's own counter, which outlives the thread (it lives with the connection's controls).
class BorrowedStillCurrent {
 public:
  BorrowedStillCurrent(const Generation& generation, std::uint64_t started)
      : generation_(generation), started_(started) {}
  [[nodiscard]] bool operator()() const { return generation_.still_current(started_); }

 private:
  const Generation& generation_;
  std::uint64_t started_;
};

// A share of the counter, for a thread that may outlive whoever restarted it. The consuming call
// (on an rvalue) lets the share go after reading.
class OwningStillCurrent {
 public:
  OwningStillCurrent(std::shared_ptr<const Generation> generation, std::uint64_t started)
      : generation_(std::move(generation)), started_(started) {}
  [[nodiscard]] bool operator()() const& { return generation_ && generation_->still_current(started_); }
  [[nodiscard]] bool operator()() && {
    const bool current = std::as_const(*this)();
    generation_.reset();
    return current;
  }

 private:
  std::shared_ptr<const Generation> generation_;
  std::uint64_t started_;
};

// A Twitch sign-in's completion: current while no newer sign-in (or a sign-out) has raised
// `twitch_login_attempt` past its attempt number.
class SignInStillCurrent {
 public:
  SignInStillCurrent(const State& state, std::uint64_t attempt) : state_(state), attempt_(attempt) {}
  [[nodiscard]] bool operator()() const { return state_.twitch_login_attempt.load() == attempt_; }

 private:
  const State& state_;
  std::uint64_t attempt_;
};

// The sink of the donation connection, on the connection's thread: a status goes to `set_status`,
// an alert to `handle_donation` (the donation handling), each as it comes, nothing filtered or
// queued here. `Status` carries `state` and `detail` texts.
template <class Status, class Alert>
std::function<void(const std::variant<Status, Alert>&)> donation_sink(
    State& state, std::function<void(const Alert&)> handle_donation) {
  return [&state, handle = std::move(handle_donation)](const std::variant<Status, Alert>& event) {
    if (const auto* status = std::get_if<Status>(&event)) {
      set_status(state, status->state, status->detail);
    } else if (handle) {
      handle(std::get<Alert>(event));
    }
  };
}

// The sink of the chat connection: every event goes to `on_irc_event` with the State.
template <class Event>
std::function<void(const Event&)> chat_sink(State& state,
                                            std::function<void(State&, const Event&)> on_irc_event) {
  return [&state, handle = std::move(on_irc_event)](const Event& event) { handle(state, event); };
}

// An independent copy of a sign-in (the scope list included), to use after the settings lock is
// released.
[[nodiscard]] records::Auth clone_auth(const records::Auth& auth);

}  // namespace zt::app
