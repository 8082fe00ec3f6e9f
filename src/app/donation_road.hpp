// The road of a donation through the running program: the DonationAlerts connection hands each
// alert to the handler, the matcher picks a key action (by price, trigger words or the intent
// service) and the effects queue presses it. Set-up builds one road over the State, the effects
// engine and the games state; the commands of the donation panel and of the action tab reach it
// through its accessors.
//
// Thread rules: `restart` may be called from any thread. The connection's threads run the handler;
// the destructor stops them and waits, before anything they use goes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ai/catalogue.hpp"
#include "ai/intent.hpp"
#include "ai/maker_service.hpp"
#include "ai/services.hpp"
#include "app/state.hpp"
#include "donations/connection.hpp"
#include "donations/handling.hpp"
#include "donations/matcher.hpp"
#include "effects/engine.hpp"
#include "shared/http/clients.hpp"
#include "shared/http/notices.hpp"

namespace zt::app {

struct DonationRoadOptions {
  donations::FeedEndpoint feed;
  donations::SessionTimings session;
  donations::BackoffTimings backoff;
  // The maker's service (the intent picker) without a trailing '/', and its bearer token.
  std::string maker_service_url;
  std::function<std::string()> maker_token;
  // The connection's clock; the State's when none (tests on a fake State run the feed in real time).
  platform::Clock* clock = nullptr;
  // The process's one record of the maker service's being down, shared with the speech worker; a
  // road of its own when none (tests).
  http::ServiceNotices* notices = nullptr;
  // The roulette's start, for a donation of its price; none while no roulette runs.
  decltype(donations::MatcherServices::start_roulette) start_roulette;
};

// The intent picker waits this long for the maker's service, in all.
inline constexpr std::chrono::seconds kIntentTimeout{12};

class DonationRoad {
 public:
  DonationRoad(State& state, effects::EffectsEngine& engine, ai::AiState& ai, http::HttpClients& clients,
               DonationRoadOptions options);
  ~DonationRoad();
  DonationRoad(const DonationRoad&) = delete;
  DonationRoad& operator=(const DonationRoad&) = delete;

  // `restart_donations`: a fresh connection with the stored token, or "idle" without one.
  void restart();
  // The donation panel's reconnect: a restart, and without a token the feed says what is missing.
  void reconnect();

  [[nodiscard]] donations::DonationConnection& connection() { return *connection_; }
  [[nodiscard]] donations::DonationHandlerServices& handler() { return handler_; }
  [[nodiscard]] ai::IntentServices& intent() { return intent_; }
  [[nodiscard]] ai::AiState& ai_state() { return ai_; }
  [[nodiscard]] const ai::MakerService& maker_service() const { return service_; }
  // The donation matcher's services, which cheers reach too.
  [[nodiscard]] donations::MatcherServices& matcher() { return matcher_; }

  // `on_donation_event`: a status to the State, an alert through the handler.
  void on_donation_event(const donations::DonationEvent& event);

 private:
  State& state_;
  ai::AiState& ai_;
  ai::AiServices ai_services_;
  ai::MakerService service_;
  http::ServiceNotices own_notices_;
  http::ServiceNotices& notices_;
  ai::IntentServices intent_;
  donations::MatcherServices matcher_;
  donations::DonationHandlerServices handler_;
  donations::SeenIds seen_{donations::kSeenDonationIds};
  // Set from the first failed attempt until the feed is online again: one line in the feed for a
  // failure, however many retries it takes.
  std::atomic<bool> failing_{false};
  std::unique_ptr<donations::DonationConnection> connection_;
};

// The matcher's road into the effects queue: the settings of the moment, the pre-delay and the
// game-window wait as the producer asks.
[[nodiscard]] ai::QueueEffectFn effects_queue(effects::EffectsEngine& engine);

}  // namespace zt::app
