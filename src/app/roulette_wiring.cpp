/*
 * Joins the roulette to the rest of the program through a table of callbacks. Each callback
 * captures references to the State, the effects engine, the AI state or the Twitch pointer and
 * owns none of them, so these must outlive the roulette. Settings reach the roulette as copies,
 * and a refreshed sign-in goes back through one guarded change. The hooks run the other way: the
 * State calls into the roulette on a stop and when settings are applied.
 */
#include "app/roulette_wiring.hpp"

#include "app/main_window.hpp"
#include "app/twitch_login.hpp"
#include "core/utf8.hpp"
#include "shared/config/snapshots.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "shared/twitch_auth/scopes.hpp"

namespace zt::app {

namespace {

// Either callback may be empty: a send is then dropped and the address is an empty string.
class CallbackPageSink final : public roulette::PageSink {
 public:
  CallbackPageSink(std::function<void(std::string_view)> send, std::function<std::string()> url)
      : send_(std::move(send)), url_(std::move(url)) {}
  void send(const std::string& text) override {
    if (send_) send_(text);
  }
  [[nodiscard]] std::string url() const override { return url_ ? url_() : std::string(); }

 private:
  std::function<void(std::string_view)> send_;
  std::function<std::string()> url_;
};

}  // namespace

std::shared_ptr<roulette::PageSink> roulette_page_sink(std::function<void(std::string_view)> send,
                                                       std::function<std::string()> url) {
  return std::make_shared<CallbackPageSink>(std::move(send), std::move(url));
}

std::string roulette_opening(State& state, const roulette::Roulette& roulette) {
  // The event is built from a copy, after the read of the live settings has returned.
  return roulette.roulette_options_event(
      state.config.read([](const records::Config& c) { return config::clone_config(c); }));
}

std::shared_ptr<roulette::Roulette> make_roulette(State& state, effects::EffectsEngine& engine,
                                                  ai::AiState& ai,
                                                  const std::unique_ptr<TwitchContext>& twitch) {
  // `twitch` is captured as a reference to the owning pointer itself. A raw pointer taken here
  // would stay null, because set-up fills the context later.
  return std::make_shared<roulette::Roulette>(roulette::RouletteServices{
      .clock = state.clock,
      .log = [&state](std::string_view kind, const std::string& text) { log_line(state, kind, text); },
      .queue_effect =
          [&engine](const records::Config& config, records::Rule rule, std::string who, bool test,
                    effects::OnDone on_done, effects::OnFire on_fire) {
            effects::queue_effect(engine, config, std::move(rule), std::move(who), 0, test,
                                  std::move(on_done), std::move(on_fire));
          },
      .recently_damaged = [&ai, &state] { return ai::recently_damaged(ai, state.clock.now()); },
      .stop_count = [&engine] { return engine.shared().generation.current(); },
      .emit_window =
          [&state](const std::string& payload) {
            state.desktop.windows.emit(kMainWindow, "roulette", payload);
          },
      .snapshot =
          [&state] {
            return state.config.read([](const records::Config& c) { return config::clone_config(c); });
          },
      .twitch_access =
          [&state, &twitch] {
            // The client id and the sign-in are taken in one read, so they belong to the same
            // state of the settings.
            return state.config.read([&](const records::Config& c) {
              return roulette::TwitchAccess{.client_id = twitch_auth::twitch_client_id(
                                                c.tts.client_id, twitch ? twitch->built_in_client_id : ""),
                                            .auth = c.twitch_auth};
            });
          },
      .store_auth =
          [&state](const std::string& expected_refresh, const records::Auth& after) {
            // Saved in place and announced to no page; a failed save goes to the feed, once per cause.
            report_token_save(state, state.config.change_and_save([&](records::Config& c) {
              // Store only over the sign-in that was refreshed. If "A" was renewed but a new
              // sign-in has meanwhile stored "C", "A" no longer matches, nothing changes and "C"
              // is kept.
              if (c.twitch_auth.refresh != expected_refresh) return false;
              c.twitch_auth = after;
              return true;
            }));
          },
      .helix = [&twitch](const std::string& client_id, records::Auth& auth, std::string_view method,
                         std::string_view path,
                         const std::optional<json::Value>& body) -> Result<json::Value> {
        if (!twitch) return fail("twitch.offline", {{"error", "Twitch is not set up"}});
        return twitch_auth::twitch_request(twitch->api, twitch->keyring, client_id, auth, method, path, body);
      },
      .send_chat = [&twitch](const std::string& client_id, records::Auth& auth,
                             std::string_view text) -> Result<bool> {
        // A plain false, not a failure as in `helix` above: without Twitch the message merely
        // counts as not sent.
        if (!twitch) return false;
        return twitch_auth::send_chat_message(twitch->api, twitch->keyring, client_id, auth, text);
      },
  });
}

void hook_roulette(State& state, roulette::Roulette& roulette) {
  state.hooks.hide_roulette_page = [&roulette] { roulette.hide_roulette_page(); };
  // Take the present hook out before replacing it, or the effects engine would stop hearing of new
  // settings. The engine's hook must therefore be set before this call; set later, it would
  // overwrite the pair. A second call would wrap the first and apply the roulette's settings
  // twice.
  auto effects_half = std::move(state.hooks.apply_effects_settings);
  state.hooks.apply_effects_settings = [effects_half = std::move(effects_half),
                                        &roulette](const records::Config& c) {
    // The effects half may be empty; when present it gets the settings before the roulette does.
    if (effects_half) effects_half(c);
    roulette.apply_settings(c);
  };
}

}  // namespace zt::app
