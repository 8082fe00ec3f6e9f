// From a donation (amount, text, donor) to at most one effect: the roulette at its price, else the
// key action the text names, else the intent service's pick, else the key action priced exactly at
// the amount. Every outcome is a display text; the refusals are logged here with the kind "skip".
//
// Runs on its caller's thread on a settings copy and holds no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/intent.hpp"
#include "ai/intent_outcome.hpp"
#include "ai/services.hpp"
#include "ai/trigger_words.hpp"
#include "codec/records/settings.hpp"

namespace zt::donations {

struct MatcherServices {
  ai::AiServices& ai;
  // `start_roulette`: spins for the requester; answers its outcome text.
  std::function<std::string(const records::Config& config, const std::string& who, std::uint32_t pre_delay_ms,
                            bool test)>
      start_roulette;
  // `interpret_ai_intent`; asked only when the action section is on and the text is not blank.
  // Unset until the intent service is wired: every donation then goes on to the price.
  std::function<ai::IntentOutcome(const records::Config& config, double amount, const std::string& text,
                                  const std::string& who, std::uint32_t pre_delay_ms, bool test)>
      interpret_intent;
};

// The intent hook of `MatcherServices` asking the intent service through `intent`.
[[nodiscard]] decltype(MatcherServices::interpret_intent) intent_hook(ai::IntentServices& intent);

// Real donations pass a pre-delay of 0 and `test` false; test donations 3000 ms and true.
[[nodiscard]] std::string fire_donation(MatcherServices& services, const records::Config& config,
                                        double amount, const std::string& text, const std::string& who,
                                        std::uint32_t pre_delay_ms, bool test);

// Enabled, `amount_on`, no `require_both`, and the price equal in cents to the amount.
[[nodiscard]] std::vector<const records::AiAction*> filter_actions_by_price(
    const std::vector<const records::AiAction*>& actions, double amount);

// How many enabled actions have an unnegated mention in the text.
[[nodiscard]] std::size_t count_word_matches(const std::vector<const records::AiAction*>& actions,
                                             const ai::LoweredText& text);

// Why no key fired: a fitting action that is off, one that needs price and words together, words
// of several keys, or simply no key at this price.
[[nodiscard]] std::string explain_no_key(const records::Config& config,
                                         const std::optional<std::string>& game, double amount,
                                         const std::string& text);

// Runs one action; "donations.test_fired" {name} when it went to the effects queue, else the
// (already logged) refusal.
[[nodiscard]] std::string run_key_action_reply(ai::AiServices& services, const records::Config& config,
                                               const std::optional<std::string>& game,
                                               const records::AiAction& action, const std::string& who,
                                               std::uint32_t pre_delay_ms, bool test);

}  // namespace zt::donations
