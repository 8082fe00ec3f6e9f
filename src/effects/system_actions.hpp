// The steps that act on the system rather than on the game's input: run a program, open a link (and
// move its window onto the game's monitor), close the game, change the mouse speed for a while,
// wander the mouse; and the window list the streamer picks the game from.
//
// Programs are started with an argument vector: no shell ever runs a step's path or arguments.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "codec/records/payload_records.hpp"
#include "codec/records/settings.hpp"
#include "effects/engine.hpp"

namespace zt::effects {

// The file name of the program in front, or none.
[[nodiscard]] std::optional<std::string> foreground_exe(platform::Windows& windows);

// Runs or opens `file` as the desktop would for `verb` "open": a desktop entry starts as one, an
// executable is spawned with `params` split into arguments (in `folder` when given), a link goes to
// its default program, any other file opens with its default application. "runas" has no meaning on
// this system and fails. The error is the reason text.
[[nodiscard]] std::expected<void, std::string> shell_execute(const platform::Pc& pc, std::string_view verb,
                                                             const std::string& file,
                                                             const std::string& params, bool hidden,
                                                             const std::string& folder);

void run_step(EffectsShared& shared, const records::step::Run& step);
void open_step(EffectsShared& shared, const records::step::Open& step);
void close_game_step(EffectsShared& shared, const std::string& game_exes,
                     const records::step::CloseGame& step);
void mouse_speed_step(EffectsShared& shared, const records::step::MouseSpeed& step);
void mouse_wander_step(EffectsShared& shared, std::uint64_t generation,
                       const records::step::MouseWander& step);

// Puts the saved mouse speed back and disarms any pending restore.
void restore_system_settings(EffectsShared& shared);

using records::WindowInfo;

// Whether the overlay may show over a program, and whether its windows belong in the window list:
// false for the desktop shell, the program itself and its web view helpers.
[[nodiscard]] bool foreground_allows_overlay(std::string_view exe);

// The body of the `open_windows` command: one entry per program with a visible, unowned, titled
// window, front first, without the shell's and our own.
[[nodiscard]] std::vector<WindowInfo> list_open_windows(platform::Windows& windows);

}  // namespace zt::effects
