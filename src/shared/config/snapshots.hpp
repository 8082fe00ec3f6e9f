// Deep copies of the settings, the currency of every reader.
//
// The records own their whole tree (strings, lists, maps; steps are plain values), so a copy shares
// nothing with its source: a snapshot may be changed or dropped freely, and later changes to the live
// settings never reach it. Each function is a copy and nothing more; they exist under their own names
// so that a reader says what it takes, and so that a copy stays a copy if a record ever gains a member
// that does not copy deeply by itself. None fails other than by running out of memory.
#pragma once

#include <vector>

#include "codec/records/keyring_and_catalogue.hpp"
#include "codec/records/settings.hpp"
#include "codec/records/step.hpp"

namespace zt::config {

[[nodiscard]] records::Config clone_config(const records::Config& c);
[[nodiscard]] records::MusicConfig clone_music_config(const records::MusicConfig& m);
[[nodiscard]] records::TwitchEvents clone_twitch_events(const records::TwitchEvents& t);

[[nodiscard]] std::vector<records::Rule> clone_rule_list(const std::vector<records::Rule>& list);
[[nodiscard]] std::vector<records::AiAction> clone_ai_action_list(const std::vector<records::AiAction>& list);
[[nodiscard]] std::vector<records::Group> clone_group_list(const std::vector<records::Group>& list);
[[nodiscard]] std::vector<records::RouletteOption> clone_roulette_option_list(
    const std::vector<records::RouletteOption>& list);
[[nodiscard]] std::vector<records::TtsCommand> clone_tts_command_list(
    const std::vector<records::TtsCommand>& list);
[[nodiscard]] std::vector<records::Step> clone_step_list(const std::vector<records::Step>& list);
// The games catalogue's entries, for whoever hands the list out of the catalogue's lock.
[[nodiscard]] std::vector<records::GameInfo> clone_ai_entry_list(const std::vector<records::GameInfo>& list);

}  // namespace zt::config
