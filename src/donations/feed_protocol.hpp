// The DonationAlerts feed's Socket.IO 2 / Engine.IO 3 conversation over one WebSocket, as a pure
// state machine: text messages and the time go in, frames to send and what happened come out.
// Sockets, time-outs and threads live in the session (session.hpp).
//
// Engine.IO 3 packets are single characters in front of the payload: "0" open (JSON with
// "pingInterval"), "1" close, "2" ping, "3" pong, "4" message; a Socket.IO packet rides in a
// message: "40" connect, "41" disconnect, "42" event (a JSON array: name, then arguments). The
// client pings, the server answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "donations/alert.hpp"
#include "donations/connection.hpp"

namespace zt::donations {

using FeedClock = std::chrono::steady_clock;

// What one step of the conversation asks for. More than one part may be set; `end_key` ends it.
struct FeedOutput {
  std::vector<std::string> send;           // text frames to send, in order
  bool online = false;                     // the join frame went out: report "online"
  std::optional<DonationAlert> alert;      // an alert to hand on
  std::optional<DroppedDonation> dropped;  // a donation frame that could not be read
  std::string end_key;                     // non-empty: the attempt ends with this message key

  friend bool operator==(const FeedOutput&, const FeedOutput&) = default;
};

class FeedProtocol {
 public:
  static constexpr std::uint64_t kDefaultPingIntervalMs = 25000;
  // Servers have been seen to announce tiny intervals; pinging many times a second helps nobody.
  static constexpr std::uint64_t kMinPingIntervalMs = 1000;

  // `connected_at`: when the WebSocket handshake completed; the ping and silence clocks start there.
  FeedProtocol(std::string token, FeedClock::time_point connected_at);

  // Before every read: the client ping when one is due, or the end ("alerts.silent") when nothing
  // has been heard for more than three ping intervals.
  [[nodiscard]] FeedOutput before_read(FeedClock::time_point now);
  // One text message from the server.
  [[nodiscard]] FeedOutput on_text(std::string_view text, FeedClock::time_point now);

  [[nodiscard]] std::uint64_t ping_interval_ms() const { return ping_interval_ms_; }
  [[nodiscard]] bool joined() const { return joined_; }

 private:
  std::string token_;
  std::uint64_t ping_interval_ms_ = kDefaultPingIntervalMs;
  FeedClock::time_point last_ping_;
  FeedClock::time_point last_heard_;
  bool joined_ = false;
};

// "42" and ["add-user",{"token":...,"type":"minor"}]: asks the feed for this widget's donations.
[[nodiscard]] std::string join_frame(std::string_view token);

// The ping interval an open packet's JSON text announces (25000 when it announces none usable).
[[nodiscard]] std::uint64_t ping_interval_of_open_packet(std::string_view json_text);

// The alert of an event packet's JSON text (what follows "42"), if it is a "donation" event that
// carries one. The payload may be the alert object or that object written as a JSON string.
[[nodiscard]] std::optional<DonationAlert> alert_of_event_packet(std::string_view json_text);

// What is known of a "donation" event whose alert cannot be read (alert_of_event_packet gave none):
// the donor and why ("alerts.drop_unreadable" {error}, "alerts.drop_no_amount"). None for any other
// packet, and for an alert of another type, which is not a donation.
[[nodiscard]] std::optional<DroppedDonation> dropped_of_event_packet(std::string_view json_text);

}  // namespace zt::donations
