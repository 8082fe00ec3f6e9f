// The roulette inside the running program: its log lines go to the event feed, its effects to the
// effects queue, its window events to the main window, its settings and Twitch sign-in come from
// the State; and the shell's hooks (stop, settings applied) reach it.
#pragma once

#include <memory>
#include <string>

#include "ai/catalogue.hpp"
#include "app/state.hpp"
#include "effects/engine.hpp"
#include "roulette/roulette.hpp"

namespace zt::app {

// `twitch_client_id` is the built-in one, used when the voice settings name none.
[[nodiscard]] std::shared_ptr<roulette::Roulette> make_roulette(State& state, effects::EffectsEngine& engine,
                                                                ai::AiState& ai,
                                                                std::string twitch_client_id);

// Adds the roulette's half to the State's hooks: the page's "hide" on a stop, and its "options"
// whenever settings are applied. The roulette must outlive the hooks' use.
void hook_roulette(State& state, roulette::Roulette& roulette);

}  // namespace zt::app
