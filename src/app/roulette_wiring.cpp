#include "app/roulette_wiring.hpp"

#include "app/main_window.hpp"
#include "core/utf8.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::app {

std::shared_ptr<roulette::Roulette> make_roulette(State& state, effects::EffectsEngine& engine,
                                                  ai::AiState& ai, std::string twitch_client_id) {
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
      .emit_window =
          [&state](const std::string& payload) {
            state.desktop.windows.emit(kMainWindow, "roulette", payload);
          },
      .snapshot =
          [&state] {
            return state.config.read([](const records::Config& c) { return config::clone_config(c); });
          },
      .twitch_access =
          [&state, client_id = std::move(twitch_client_id)] {
            return state.config.read([&](const records::Config& c) {
              const std::string own(trim_unicode_white_space(c.tts.client_id));
              return roulette::TwitchAccess{.client_id = own.empty() ? client_id : own,
                                            .auth = c.twitch_auth};
            });
          },
      .store_auth =
          [&state](const std::string& expected_refresh, const records::Auth& after) {
            // Saved in place and announced to no page; a failed save is not this caller's to report.
            (void)state.config.change_and_save([&](records::Config& c) {
              if (c.twitch_auth.refresh != expected_refresh) return false;
              c.twitch_auth = after;
              return true;
            });
          },
      // Helix and the chat post join once the program signs in to Twitch; until then a vote falls
      // back to the draw and announcements are skipped.
      .helix = {},
      .send_chat = {},
  });
}

void hook_roulette(State& state, roulette::Roulette& roulette) {
  state.hooks.hide_roulette_page = [&roulette] { roulette.hide_roulette_page(); };
  auto effects_half = std::move(state.hooks.apply_effects_settings);
  state.hooks.apply_effects_settings = [effects_half = std::move(effects_half),
                                        &roulette](const records::Config& c) {
    if (effects_half) effects_half(c);
    roulette.apply_settings(c);
  };
}

}  // namespace zt::app
