// The roulette inside the running program: its log lines go to the event feed, its effects to the
// effects queue, its window events to the main window, its settings and Twitch sign-in come from
// the State; and the shell's hooks (stop, settings applied) reach it.
#pragma once

#include <functional>
#include <functional>
#include <memory>
#include <string>

#include "ai/catalogue.hpp"
#include "app/state.hpp"
#include "effects/engine.hpp"
#include "roulette/roulette.hpp"

namespace zt::app {

struct TwitchContext;

// `twitch` is read at each Twitch call (set-up fills it after the roulette is built); while it is
// empty a vote falls back to the draw and chat posts are skipped.
[[nodiscard]] std::shared_ptr<roulette::Roulette> make_roulette(State& state, effects::EffectsEngine& engine,
                                                                ai::AiState& ai,
                                                                const std::unique_ptr<TwitchContext>& twitch);

// A page sink over the local page server's roulette stream and address.
[[nodiscard]] std::shared_ptr<roulette::PageSink> roulette_page_sink(std::function<void(std::string_view)> send,
                                                                     std::function<std::string()> url);

// What the page server sends a roulette page when it connects: the "options" of the live settings.
[[nodiscard]] std::string roulette_opening(State& state, const roulette::Roulette& roulette);

// Adds the roulette's half to the State's hooks: the page's "hide" on a stop, and its "options"
// whenever settings are applied. The roulette must outlive the hooks' use.
void hook_roulette(State& state, roulette::Roulette& roulette);

}  // namespace zt::app
