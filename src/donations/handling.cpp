/*
 * Takes a received alert through a fixed chain of steps, each of which may end it: repeat check,
 * feed line and bridge event, test switch, song request, speech, pause, matcher. The order decides
 * what a skipped alert still does, so moving a step changes behaviour. Test donations enter only
 * at the matcher, and on_donation_event sorts connection events to the callbacks it is given.
 */
#include "donations/handling.hpp"

#include <algorithm>
#include <cmath>

#include "ai/amounts.hpp"
#include "core/unicode_text.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

// JSON has no way to write infinity or NaN.
json::Value finite_or_null(double d) {
  return std::isfinite(d) ? json::Value(d) : json::Value();
}

std::string donor_name(const DonationAlert& alert) {
  return alert.username.empty() ? i18n::tr("common.anonymous") : alert.username;
}

}  // namespace

bool SeenIds::insert(const std::string& id) {
  // Looking the id up and recording it happen under one lock, so two threads cannot both find the
  // same id new.
  std::lock_guard lock(mutex_);
  return seen_ids_insert(ids_, id);
}

std::string donation_display_line(const DonationAlert& alert) {
  std::string line = donor_name(alert) + ": " + ai::format_amount(alert.amount) + " " + alert.currency;
  // Differences too small to matter in two decimals are not shown: 100 against 100.005 adds
  // nothing, while 5 against 450.5 adds "(≈ 450.50)".
  if (std::fabs(alert.amount - alert.amount_main) > 0.009) {
    line += " (\u2248 " + ai::format_amount(alert.amount_main) + ")";
  }
  if (alert.is_test) line += i18n::tr("donations.test_mark");
  if (!alert.message.empty()) line += " \u2014 " + alert.message;
  return line;
}

json::Value donation_bridge_payload(const DonationAlert& alert) {
  json::Value p = json::Value::object();
  p.set("id", alert.id);
  p.set("name", alert.username);
  // The payload's "amount" is amount_main; the alert's own `amount` goes out as "paid".
  p.set("amount", finite_or_null(alert.amount_main));
  p.set("paid", finite_or_null(alert.amount));
  p.set("currency", alert.currency);
  p.set("message", alert.message);
  p.set("test", alert.is_test);
  return p;
}

void handle_donation(DonationHandlerServices& services, SeenIds& seen, const DonationAlert& received) {
  // Stands before the repeat check, so an alert refused here is not recorded as seen.
  if (services.ending && services.ending()) return;
  if (!seen.insert(received.id)) return;  // a repeat leaves no trace at all
  // The donor's name and text are read aloud, logged and matched from here on: without their
  // control characters.
  DonationAlert alert = received;
  alert.username = without_control_characters(alert.username);
  alert.message = without_control_characters(alert.message);
  services.log("donation", donation_display_line(alert));
  if (services.publish_event) services.publish_event("donation", donation_bridge_payload(alert));

  // The one snapshot is held to the end: it keeps `config` alive, and all the steps below see the
  // same settings.
  const std::shared_ptr<const records::Config> settings = services.settings();
  if (!settings) return;
  const records::Config& config = *settings;
  if (alert.is_test && !config.use_test_alerts) {
    services.log("skip", i18n::tr("donations.test_off"));
    return;
  }
  // The request is offered whatever `exclusive` says; the flag only decides whether a taken song
  // also stops speech and effects.
  if (services.music_request_from_donation &&
      services.music_request_from_donation(config, alert.username, alert.amount_main, alert.message) &&
      config.music.donation.exclusive) {
    return;
  }
  if (services.speak_donation)
    services.speak_donation(config, alert.username, alert.amount_main, alert.message);
  // Comes after the song request and the speech, so a pause holds back only the matcher.
  if (config.paused) {
    services.log("skip", i18n::tr("donations.paused"));
    return;
  }
  (void)fire_donation(services.matcher, config, alert.amount_main, alert.message, donor_name(alert), 0,
                      false);
}

std::string fire_test_donation(DonationHandlerServices& services, double amount, const std::string& text) {
  // Static, so the reference below can bind to it without a copy when there are no settings.
  static const records::Config kNoSettings{};
  const std::shared_ptr<const records::Config> settings = services.settings();
  const records::Config& config = settings ? *settings : kNoSettings;
  services.log("donation", i18n::tr("donations.test", {{"amount", ai::format_amount(amount)}}));
  return fire_donation(services.matcher, config, amount, text, i18n::tr("donations.test_who"), 3000, true);
}

void reconnect_donations(DonationConnection& connection) {
  // A connection that cannot start says so in its status.
  (void)connection.restart();
}

void on_donation_event(
    const DonationEvent& event,
    const std::function<void(const std::string& state, const std::string& detail)>& set_status,
    const std::function<void(const DonationAlert&)>& handle,
    const std::function<void(const DroppedDonation&)>& dropped) {
  if (const auto* status = std::get_if<DonationStatus>(&event)) {
    set_status(status->state, status->detail);
  } else if (const auto* alert = std::get_if<DonationAlert>(&event)) {
    // `set_status` and `handle` are called unchecked and must be set; calling an empty
    // std::function throws. Only `dropped` may be empty.
    handle(*alert);
  } else if (dropped) {
    DroppedDonation lost = std::get<DroppedDonation>(event);
    // A lost donation never passes through handle_donation, so its donor name is cleaned here.
    lost.who = without_control_characters(lost.who);
    dropped(lost);
  }
}

}  // namespace zt::donations
