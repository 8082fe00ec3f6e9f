/*
 * Turns a text message with an amount into a queued key action by asking a service which of the
 * current game's actions it means. Both entry points build the same request; ai_probe hands back
 * the raw answer, while interpret_ai_intent matches it to a candidate and then checks confidence,
 * amount, cooldown and key rule in that order. Failures up to the confidence check return a
 * default outcome, and later ones return a refusal with its text.
 */
#include "ai/intent.hpp"

#include <cmath>
#include <cstdio>

#include "ai/amounts.hpp"
#include "ai/key_action_effect.hpp"
#include "ai/key_actions.hpp"
#include "ai/trigger_words.hpp"
#include "codec/read/kinds.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

std::string percent_text(float confidence) {
  char buffer[64];
  // Rounds to a whole percent, so 0.846 prints as 85. The largest f32 times 100 has 41 digits,
  // which still fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(confidence) * 100.0);
  return buffer;
}

// Returns the text it logged, so a refusal can carry the same words; callers that pass discard it.
std::string skip(AiServices& s, std::string text) {
  s.log("skip", text);
  return text;
}

}  // namespace

std::vector<const records::AiAction*> intent_candidates(const records::Config& config,
                                                        const std::optional<std::string>& game) {
  std::vector<const records::AiAction*> out;
  for (const auto* a : collect_key_actions(config, game)) {
    // The answer is matched against this same list, so an action left out here cannot be picked by
    // the service either.
    if (a->enabled && !a->require_both) out.push_back(a);
  }
  return out;
}

json::Value build_intent_request(const AiState& ai, const std::string& game, const std::string& message,
                                 const std::vector<const records::AiAction*>& candidates, MonoTime now) {
  json::Value request = json::Value::object();
  request.set("actions", ai_actions_json(ai, game, candidates));
  request.set("game", game);
  const std::string hero = gsi_context_for(ai, game, now);
  request.set("hero", hero);
  json::Value items = json::Value::object();
  // Without a hero, or when the items were reported for another game, "items" is still sent, as an
  // empty object.
  if (!hero.empty()) {
    GsiItems reported = ai.gsi_items();
    if (reported.game == game) {
      for (auto& [slot, item] : reported.items) items.set(slot, item);  // a later slot replaces
    }
  }
  request.set("items", std::move(items));
  request.set("text", message);
  return request;
}

IntentOutcome interpret_ai_intent(IntentServices& services, const records::Config& config, double amount,
                                  const std::string& message, const std::string& who,
                                  std::uint32_t pre_delay_ms, bool test) {
  AiServices& s = services.ai;
  const IntentOutcome pass{};
  const auto game = current_game(config, s.ai, s.foreground_exe());
  if (!game) {
    (void)skip(s, i18n::tr("ai.no_game"));
    return pass;
  }
  const auto candidates = intent_candidates(config, game);
  if (candidates.empty()) return pass;

  const http::LogFunction notice_log = [&s](std::string_view kind, std::string_view text) {
    s.log(kind, std::string(text));
  };
  auto answer =
      services.service.post("/intent", build_intent_request(s.ai, *game, message, candidates, s.now()));
  if (!answer) {
    s.log("error", i18n::tr("ai.error", {{"error", answer.error()}}));
    services.notices.notice_server_down(notice_log, answer.error());
    return pass;
  }
  services.notices.notice_server_back(notice_log);

  const json::Value* action_v = answer->find("action");
  // A missing or non-string action becomes "none" and normally ends in the not-found branch below.
  const std::string picked = action_v && action_v->is_string() ? action_v->as_string() : "none";
  const json::Value* confidence_v = answer->find("confidence");
  // Through the codec's conversion: a number beyond the f32 range becomes the largest f32 of its sign
  // rather than a conversion the language leaves undefined.
  float confidence = 0.0f;
  // A confidence that is absent, not a number or not convertible stays 0, which passes only a
  // threshold of zero or less.
  if (confidence_v && confidence_v->is_number()) {
    if (auto converted = read::value_to_f32(*confidence_v)) confidence = *converted;
  }

  std::optional<records::AiAction> chosen;
  for (const auto* a : candidates) {
    if (a->id == picked) {
      chosen = *a;
      break;
    }
  }
  // An exact id match wins; otherwise "tp_base" is derived from the "tp" candidate, so it is
  // unavailable whenever "tp" was filtered out.
  if (!chosen && picked == "tp_base") {
    for (const auto* a : candidates) {
      if (a->id == "tp") {
        chosen = tp_base_variant(*a);
        break;
      }
    }
  }
  if (!chosen) {
    (void)skip(s, i18n::tr("ai.not_found", {{"text", message}}));
    return pass;
  }

  const std::string name =
      chosen->custom_name.empty() ? action_display_name(s.ai, *game, chosen->id) : chosen->custom_name;
  // NaN never passes a threshold.
  if (!(confidence >= config.ai.min_confidence)) {
    (void)skip(s, i18n::tr("ai.unsure", {{"conf", percent_text(confidence)}, {"name", name}}));
    return pass;
  }
  // The 0.004 absorbs floating-point error without forgiving a cent: for a minimum of 5.00, 4.997
  // passes and 4.99 is refused.
  if (chosen->min_amount > amount + 0.004) {
    return {IntentOutcome::Kind::refused,
            skip(s, i18n::tr("ai.too_cheap", {{"name", name},
                                              {"price", format_amount(chosen->min_amount)},
                                              {"amount", format_amount(amount)}}))};
  }
  if (auto refusal = check_action_cooldown(s, config.ai.cooldown_s, *chosen, name, test)) {
    return {IntentOutcome::Kind::refused, std::move(*refusal)};
  }
  auto rule = action_to_rule(*chosen, "ai");
  if (!rule) {
    std::string refusal = i18n::tr("ai.no_key", {{"name", name}});
    s.log("error", refusal);
    return {IntentOutcome::Kind::refused, std::move(refusal)};
  }
  s.log("info", i18n::tr("ai.understood", {{"text", message}, {"name", name}}));
  // Reached only after every check has passed, so no refused or skipped message queues an effect.
  s.queue_effect(config, std::move(*rule), who, pre_delay_ms, test);
  return {IntentOutcome::Kind::fired, name};
}

std::expected<json::Value, std::string> ai_probe(IntentServices& services, const records::Config& config,
                                                 const std::string& text) {
  AiServices& s = services.ai;
  const auto game = current_game(config, s.ai, s.foreground_exe());
  if (!game) return std::unexpected(i18n::tr("ai.pick_game"));
  // Unlike interpret_ai_intent, this sends the request even with no candidates, and a failure goes
  // back to the caller without a log line or server notice.
  return services.service.post(
      "/intent", build_intent_request(s.ai, *game, text, intent_candidates(config, game), s.now()));
}

}  // namespace zt::ai
