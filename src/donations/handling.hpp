// What a donation does once it has arrived: the repeat check, the event feed line, the bridge
// event, the test-alert switch, song requests and reading aloud, the pause, then the matcher. Also
// the made-up donations of the live tab's test form, and the two commands of the donation panel.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"
#include "core/seen_ids.hpp"
#include "donations/alert.hpp"
#include "donations/connection.hpp"
#include "donations/matcher.hpp"

namespace zt::donations {

// The newest alert ids, first in first out, behind a lock of their own. An empty id is never
// recorded and never a repeat.
class SeenIds {
 public:
  explicit SeenIds(std::size_t limit) : ids_(limit) {}
  // True when the id is new (and now recorded).
  [[nodiscard]] bool insert(const std::string& id);

 private:
  std::mutex mutex_;
  zt::SeenIds ids_;
};

// The repeat window of donation alerts: the feed may deliver an alert again after a reconnect.
inline constexpr std::size_t kSeenDonationIds = 500;

struct DonationHandlerServices {
  ai::LogFn log;
  // Sends an event to the local bridge's listeners; does nothing while the bridge is not running.
  std::function<void(std::string_view name, const json::Value& payload)> publish_event;
  // The settings' current shared version (`SettingsStore::shared_snapshot`): unchanging, so an
  // alert reads its thousands of key actions without a copy. None: the alert makes no work.
  std::function<std::shared_ptr<const records::Config>()> settings;
  // True when the donation was taken as a song request. Unset: never.
  std::function<bool(const records::Config&, const std::string& name, double amount, const std::string& text)>
      music_request_from_donation;
  // Queues the donation for reading aloud when the voice settings want it. Unset: nothing.
  std::function<void(const records::Config&, const std::string& name, double amount, const std::string& text)>
      speak_donation;
  MatcherServices& matcher;
  // True once the program has begun to end: an alert then makes no work at all (no line, no bridge
  // event, no song request, no reading, no effect). Unset: never.
  std::function<bool()> ending{};
};

// "Маша: 5 USD (≈ 450.50) · test — text": the event feed's line of an alert.
[[nodiscard]] std::string donation_display_line(const DonationAlert& alert);
// {id, name, amount, paid, currency, message, test}; a non-finite amount is null.
[[nodiscard]] json::Value donation_bridge_payload(const DonationAlert& alert);

// Runs on the connection thread, one alert at a time. Does nothing once `ending` says so. The
// donor's name and text lose their control characters before anything reads or logs them.
void handle_donation(DonationHandlerServices& services, SeenIds& seen, const DonationAlert& received);

// A made-up donation through the matcher only: logged, then fired 3 s later without waiting for
// the game window, paused or not. The body of the `test_amount` command; answers the outcome.
[[nodiscard]] std::string fire_test_donation(DonationHandlerServices& services, double amount,
                                             const std::string& text);

// The command `reconnect`: a fresh connection, or "idle" when there is no token.
void reconnect_donations(DonationConnection& connection);

// `on_donation_event`: statuses to the status store, alerts to the handler, a donation that could not
// be read to `dropped` (for one line in the feed).
void on_donation_event(
    const DonationEvent& event,
    const std::function<void(const std::string& state, const std::string& detail)>& set_status,
    const std::function<void(const DonationAlert&)>& handle,
    const std::function<void(const DroppedDonation&)>& dropped = {});

}  // namespace zt::donations
