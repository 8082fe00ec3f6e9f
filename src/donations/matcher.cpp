/*
 * Tries the ways a donation can take effect one after another, and the first that decides ends the
 * call, so the order of the blocks in `fire_donation` is the order of precedence. The key actions
 * are collected once for the current game, and both the words and the price choose from that list.
 * The text can override the price: it can name another key, or refuse the one that the price alone
 * would fire. When nothing fits, `explain_no_key` goes through the actions again to find the
 * reason to show.
 */
#include "donations/matcher.hpp"

#include "ai/amounts.hpp"
#include "ai/key_action_effect.hpp"
#include "ai/key_actions.hpp"
#include "ai/trigger_words.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

// An action without words is never mentioned. One unnegated mention is enough, so only the first
// is asked for.
bool has_unnegated_mention(const records::AiAction& a, const ai::LoweredText& text) {
  return !a.words.empty() && ai::UnnegatedMentions(a.words, text).next().has_value();
}

// Hands the logged text back, so that a refusal reads the same in the log and in the reply.
std::string logged_skip(ai::AiServices& services, std::string text) {
  services.log("skip", text);
  return text;
}

}  // namespace

std::vector<const records::AiAction*> filter_actions_by_price(
    const std::vector<const records::AiAction*>& actions, double amount) {
  std::vector<const records::AiAction*> out;
  for (const auto* a : actions) {
    // `require_both` keeps an action out because the price is only half of its condition. Cents
    // are compared, not raw doubles: 299.995 fits a price of 300, 299.994 does not.
    if (a->enabled && a->amount_on && !a->require_both && ai::equal_in_cents(a->min_amount, amount))
      out.push_back(a);
  }
  return out;
}

std::size_t count_word_matches(const std::vector<const records::AiAction*>& actions,
                               const ai::LoweredText& text) {
  std::size_t n = 0;
  // Adds 0 or 1 per action, so a word repeated in the text does not count twice.
  for (const auto* a : actions) n += a->enabled && has_unnegated_mention(*a, text);
  return n;
}

std::string explain_no_key(const records::Config& config, const std::optional<std::string>& game,
                           double amount, const std::string& text) {
  const auto actions = ai::collect_key_actions(config, game);
  const ai::LoweredText lowered(text);
  for (const auto* a : actions) {
    if (a->enabled) continue;
    // An action that is off is reported when either its price or its words fit, even if it has
    // `require_both`.
    if ((a->amount_on && ai::equal_in_cents(a->min_amount, amount)) || has_unnegated_mention(*a, lowered)) {
      return i18n::tr("donations.key_off", {{"name", ai::action_label(*a)}});
    }
  }
  for (const auto* a : actions) {
    if (!a->enabled || !a->require_both) continue;
    const bool price_fits = a->amount_on && ai::equal_in_cents(a->min_amount, amount);
    // With trigger words, exactly one half must fit: for price 100 and the word "jump", both 100
    // with "hello" and 150 with "jump" are reported, while 150 with "hello" is not. Without them
    // the price alone decides.
    const bool reported =
        !ai::has_trigger_words(a->words) ? price_fits : price_fits != has_unnegated_mention(*a, lowered);
    if (reported) return i18n::tr("donations.key_needs_both", {{"name", ai::action_label(*a)}});
  }
  if (count_word_matches(actions, lowered) > 1) return i18n::tr("donations.words_two_keys");
  return i18n::tr("donations.no_key", {{"amount", ai::format_amount(amount)}});
}

std::string run_key_action_reply(ai::AiServices& services, const records::Config& config,
                                 const std::optional<std::string>& game, const records::AiAction& action,
                                 const std::string& who, std::uint32_t pre_delay_ms, bool test) {
  auto ran = ai::run_key_action(services, config, game, action, who, pre_delay_ms, test);
  if (!ran) return ran.error();
  return i18n::tr("donations.test_fired", {{"name", *ran}});
}

decltype(MatcherServices::interpret_intent) intent_hook(ai::IntentServices& intent) {
  // The hook holds a reference, so `intent` must outlive it and its copies.
  return [&intent](const records::Config& config, double amount, const std::string& text,
                   const std::string& who, std::uint32_t pre_delay_ms, bool test) {
    return ai::interpret_ai_intent(intent, config, amount, text, who, pre_delay_ms, test);
  };
}

std::string fire_donation(MatcherServices& services, const records::Config& config, double amount,
                          const std::string& text, const std::string& who, std::uint32_t pre_delay_ms,
                          bool test) {
  ai::AiServices& game_services = services.ai;
  // Checked before the roulette, so a paused donation does not spin it either.
  if (!test && config.paused) return logged_skip(game_services, i18n::tr("donations.paused"));

  // The roulette's price wins over everything, whatever the text says. Until a roulette is wired
  // in, such a donation goes the ordinary way rather than into an empty call.
  if (services.start_roulette && config.roulette.enabled && config.roulette.amount > 0 &&
      ai::equal_in_cents(amount, config.roulette.amount)) {
    return services.start_roulette(config, who, pre_delay_ms, test);
  }

  const auto game = ai::current_game(config, game_services.ai, game_services.foreground_exe());
  const auto actions = ai::collect_key_actions(config, game);

  // Null means that the words decide nothing, and the donation goes on to the next way.
  if (const records::AiAction* named = ai::match_action_by_words(actions, amount, text)) {
    // The adjustment can turn the named action into another one, as with a teleport whose text
    // asks for the base, so a copy is run and not `named` itself.
    const records::AiAction chosen = ai::adjust_tp_action(actions, *named, text);
    return run_key_action_reply(game_services, config, game, chosen, who, pre_delay_ms, test);
  }

  if (config.ai.enabled && services.interpret_intent && !trim_unicode_white_space(text).empty()) {
    ai::IntentOutcome intent = services.interpret_intent(config, amount, text, who, pre_delay_ms, test);
    // A refusal ends the donation here even if a key has exactly this price; only `pass` lets the
    // price decide.
    switch (intent.kind) {
      case ai::IntentOutcome::Kind::fired: return i18n::tr("donations.test_fired", {{"name", intent.text}});
      case ai::IntentOutcome::Kind::refused: return intent.text;
      case ai::IntentOutcome::Kind::pass: break;
    }
  }

  const auto priced = filter_actions_by_price(actions, amount);
  if (priced.empty()) return logged_skip(game_services, explain_no_key(config, game, amount, text));
  if (priced.size() == 1) {
    const records::AiAction& only = *priced.front();
    // The text speaks of this key only to refuse it, so the price must not fire it. A text that
    // does not mention the key at all still fires it.
    if (ai::words_all_negated(only, text)) {
      return logged_skip(
          game_services,
          i18n::tr("donations.text_refuses",
                   {{"name", ai::action_display_name_for_game(game_services.ai, game, only)}}));
    }
    return run_key_action_reply(game_services, config, game, only, who, pre_delay_ms, test);
  }
  // Several keys share the price and nothing in the text chose between them, so none is run and
  // all their names go into the reply.
  std::string names;
  for (const auto* a : priced) {
    if (!names.empty()) names += ", ";
    names += ai::action_display_name_for_game(game_services.ai, game, *a);
  }
  return logged_skip(game_services, i18n::tr("donations.same_price",
                                             {{"amount", ai::format_amount(amount)}, {"names", names}}));
}

}  // namespace zt::donations
