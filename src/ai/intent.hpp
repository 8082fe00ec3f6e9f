// The intent picker: when a donation text names no key action by its words, the maker's intent
// service is asked which game action the text means, and its answer is checked against the
// confidence threshold, the action's price and its cooldown before the effect is queued.
//
// Runs on its caller's thread (the donation connection's, for real donations) and blocks it for
// the request, which the service client's 12 s total time-out bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ai/intent_outcome.hpp"
#include "ai/maker_service.hpp"
#include "ai/services.hpp"
#include "shared/http/notices.hpp"

namespace zt::ai {

struct IntentServices {
  AiServices& ai;
  // The intent service's client (total time-out 12 s in the program).
  const MakerService& service;
  http::ServiceNotices& notices;
};

// The key actions of the game that the service may choose from: enabled, without `require_both`.
[[nodiscard]] std::vector<const records::AiAction*> intent_candidates(const records::Config& config,
                                                                      const std::optional<std::string>& game);

// The request body: {actions, game, hero, items, text}. The hero and items go along only while the
// game's state is fresh, and items only for the game they were reported for.
[[nodiscard]] json::Value build_intent_request(const AiState& ai, const std::string& game,
                                               const std::string& message,
                                               const std::vector<const records::AiAction*>& candidates,
                                               MonoTime now);

// `interpret_ai_intent`: fired (queued), refused (too cheap, cooling down, no key: the matching
// ends), or pass (the price decides). Every outcome but a silent pass is logged.
[[nodiscard]] IntentOutcome interpret_ai_intent(IntentServices& services, const records::Config& config,
                                                double amount, const std::string& message,
                                                const std::string& who, std::uint32_t pre_delay_ms,
                                                bool test);

// The `ai_probe` command's body: the service's answer to a typed text, exactly as received, or a
// failure text ("ai.pick_game" when no game is in play). Fires, logs and notices nothing.
[[nodiscard]] std::expected<json::Value, std::string> ai_probe(IntentServices& services,
                                                               const records::Config& config,
                                                               const std::string& text);

}  // namespace zt::ai
