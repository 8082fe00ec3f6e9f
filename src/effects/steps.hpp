// The worker's side of the engine: running one job, its steps and their waits.
#pragma once

#include "effects/engine.hpp"

namespace zt::effects {

// Waits `ms` unless the generation moves on from `generation` first; true when the whole time passed
// with the generation unchanged. Every wait of an effect goes through here (slices of 15 ms).
[[nodiscard]] bool sleep_unless_stopped(EffectsShared& shared, std::uint64_t generation, std::uint32_t ms);

// Runs one job: the game-window wait, "effects.fired", the steps. True when the effect fired and its
// steps were gone through (also when a stop cut the last one short).
[[nodiscard]] bool run_effect(EffectsShared& shared, std::uint64_t generation, EffectJob& job,
                              OnFire on_fire);

// Starts the block thread unless it runs.
void spawn_block_hook_thread(EffectsShared& shared);

// Whole milliseconds of a step's seconds: non-finite and negative values count as 0, then the value
// is clamped to lo..hi seconds, then truncated.
[[nodiscard]] std::uint32_t ms_from_seconds(float seconds, float lo, float hi);

// The program's own file name: the game is never this.
inline constexpr std::string_view kOwnExe = "zav-tiller.exe";

}  // namespace zt::effects
