// A key action becomes an effect: its `Rule` of input steps, the shared cooldown, and the hand-off
// to the effects queue.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ai/services.hpp"
#include "codec/records/settings.hpp"

namespace zt::ai {

// The rule of an action, its id "<source>-<action id>" ("key", "ai", "pts", "twev", "rl", "bridge"),
// its name the "ai.key" message. None when the action gives no step at all (no usable key or
// button and no extra steps).
[[nodiscard]] std::optional<records::Rule> action_to_rule(const records::AiAction& action,
                                                          std::string_view source);

// Lets the action through (and starts its cooldown) or answers the logged "ai.cooldown" refusal.
// A test run, or a cooldown of 0, always passes and records nothing.
[[nodiscard]] std::optional<std::string> check_action_cooldown(AiServices& services, std::uint32_t cooldown_s,
                                                               const records::AiAction& action,
                                                               const std::string& display_name, bool test);

// Checks the cooldown, makes the rule (source "key") and queues it with the requester, the
// pre-delay and, as `skip_wait`, the test flag. The display name when queued; else the refusal
// text, already logged.
[[nodiscard]] std::expected<std::string, std::string> run_key_action(
    AiServices& services, const records::Config& config, const std::optional<std::string>& game,
    const records::AiAction& action, const std::string& who, std::uint32_t pre_delay_ms, bool test);

}  // namespace zt::ai
