/*
 * Joins the donation connection to the rule matching, the effects queue and the page. The
 * connection's threads call on_donation_event(), which sends status changes to the page and the
 * log, alerts to the donation handler, and dropped donations to the log. The token and the
 * settings are fetched through callbacks when asked for, so a change to them needs no new object.
 */
#include "app/donation_road.hpp"

#include "effects/system_actions.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app {

// The returned function keeps a reference to the engine, so the engine must outlive it.
ai::QueueEffectFn effects_queue(effects::EffectsEngine& engine) {
  return [&engine](const records::Config& config, records::Rule rule, const std::string& who,
                   std::uint32_t pre_delay_ms, bool skip_wait) {
    effects::queue_effect(engine, config, std::move(rule), who, pre_delay_ms, skip_wait);
  };
}

// Later members are built from earlier ones: intent_ from ai_services_, service_ and notices_,
// matcher_ from ai_services_ and intent_, handler_ from matcher_. Members are initialised in the
// order the class declares them, so that order must keep to this chain.
DonationRoad::DonationRoad(State& state, effects::EffectsEngine& engine, ai::AiState& ai,
                           http::HttpClients& clients, DonationRoadOptions options)
    : state_(state),
      ai_(ai),
      ai_services_{
          .ai = ai,
          .log = [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); },
          .foreground_exe =
              [&engine] {
                return effects::foreground_exe(engine.shared().pc.windows).value_or(std::string());
              },
          .queue_effect = effects_queue(engine),
      },
      service_(
          clients.build_http_client(kIntentTimeout), std::move(options.maker_service_url),
          options.maker_token ? std::move(options.maker_token) : [] { return std::string(); }),
      notices_(options.notices ? *options.notices : own_notices_),
      intent_{ai_services_, service_, notices_},
      matcher_{.ai = ai_services_,
               .start_roulette = std::move(options.start_roulette),
               .interpret_intent = donations::intent_hook(intent_)},
      handler_{
          .log = ai_services_.log,
          .publish_event = [&state](std::string_view name,
                                    const json::Value& payload) { publish_event(state, name, payload); },
          .settings = [&state] { return state.config.shared_snapshot(); },
          .music_request_from_donation = {},
          .speak_donation = {},
          .matcher = matcher_,
          .ending = [&state] { return is_ending(state); },
      } {
  platform::Clock& clock = options.clock ? *options.clock : state.clock;
  // Made last, once all that its callbacks reach exists. They hold `this`, so the object must stay
  // at its address.
  connection_ = std::make_unique<donations::DonationConnection>(
      [&state] { return state.config.read([](const records::Config& c) { return c.token; }); },
      [this](const donations::DonationEvent& event) { on_donation_event(event); },
      donations::feed_session(options.feed, options.session, clock), clock, options.backoff,
      options.feed.stop);
}

// The connection goes first: its threads run the handler, which reaches everything else here.
DonationRoad::~DonationRoad() {
  connection_.reset();
}

void DonationRoad::restart() {
  // Cleared before the restart, as the new connection may report from another thread at once. The
  // next "retry" is then logged as a fresh loss.
  failing_.store(false);
  if (Status started = connection_->restart(); !started) log_line(state_, "error", i18n::tr(started.error()));
}

void DonationRoad::reconnect() {
  // An empty token gets an error line, yet the restart still goes ahead.
  if (state_.config.read([](const records::Config& c) { return c.token.empty(); })) {
    log_line(state_, "error", i18n::tr("donations.no_token"));
  }
  restart();
}

void DonationRoad::on_donation_event(const donations::DonationEvent& event) {
  donations::on_donation_event(
      event,
      [this](const std::string& status_state, const std::string& detail) {
        set_status(state_, status_state, detail);
        // The exchange tests and sets in one step, so a run of the same state logs once: retry,
        // retry, online, online gives one "alerts.lost" and one "alerts.back". An "online" with no
        // loss before it logs nothing.
        if (status_state == "retry" && !failing_.exchange(true)) {
          log_line(state_, "error", i18n::tr("alerts.lost", {{"error", detail}}));
        } else if (status_state == "online" && failing_.exchange(false)) {
          log_line(state_, "info", i18n::tr("alerts.back"));
        }
      },
      [this](const donations::DonationAlert& alert) { donations::handle_donation(handler_, seen_, alert); },
      [this](const donations::DroppedDonation& lost) {
        const std::string who = lost.who.empty() ? i18n::tr("alerts.unknown_donor") : lost.who;
        log_line(state_, "error", i18n::tr("alerts.dropped", {{"who", who}, {"why", i18n::tr(lost.why)}}));
      });
}

}  // namespace zt::app
