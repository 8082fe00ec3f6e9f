/*
 * Turns Twitch notifications into feed lines and then into key presses, step lists, roulette spins
 * or donations. The subscribing part turns settings and scopes into create calls; the handling
 * part drops foreign or unknown events, reads the fields it needs, takes one settings snapshot and
 * applies thresholds. Follows, raids and subscriptions then share one action runner, while cheers
 * go to the donation callback instead. Made-up test events enter through the same handler, so they
 * meet the same checks. No state is kept between calls.
 */
#include "twitch_events/events.hpp"

#include <algorithm>

#include "ai/amounts.hpp"
#include "ai/key_action_effect.hpp"
#include "ai/key_actions.hpp"
#include "core/unicode_text.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::twitch_events {
namespace {

// A missing field and one that is not a string both give an empty string, so callers cannot tell
// them apart from a field sent empty.
std::string text_field(const json::Value& event, std::string_view name) {
  const json::Value* found = event.find(name);
  return found && found->is_string() ? found->as_string() : std::string();
}

// A count reads only as a non-negative integer.
std::uint64_t count_field(const json::Value& event, std::string_view name, std::uint64_t otherwise = 0) {
  // A value of -3, 2.5 or "7" gives the fallback, just as a missing field does. The fallback is 0
  // unless the caller passes another.
  const json::Value* found = event.find(name);
  return found && found->kind() == json::Kind::unsigned_int ? found->as_unsigned() : otherwise;
}

// Missing or non-boolean reads as false, so an event without "is_anonymous" counts as a named one.
bool flag_field(const json::Value& event, std::string_view name) {
  const json::Value* found = event.find(name);
  return found && found->is_bool() && found->as_bool();
}

bool has_scope(const std::vector<std::string>& scopes, std::string_view scope) {
  return std::ranges::find(scopes, scope) != scopes.end();
}

// Puts the same id in each named field. A follow condition for "42" becomes
// {"broadcaster_user_id":"42","moderator_user_id":"42"}: the streamer stands as their own
// moderator.
json::Value condition(std::initializer_list<std::string_view> names, std::string_view broadcaster_id) {
  json::Object object;
  for (std::string_view name : names) object.emplace(std::string(name), std::string(broadcaster_id));
  return json::Value(std::move(object));
}

}  // namespace

// A "key" action counts as active even when its key matches nothing in the settings; that is found
// out when it runs.
bool is_active(const records::EventAction& action) {
  return action.kind == "roulette" || action.kind == "key" ||
         (action.kind == "steps" && !action.steps.empty());
}

bool event_actions_wanted(const records::Config& config) {
  const records::TwitchEvents& e = config.twitch_events;
  // Scopes play no part here, so bits_on alone gives true even where the cheer subscription is
  // later left out for want of "bits:read".
  return e.bits_on || is_active(e.follow) || is_active(e.raid) || is_active(e.sub) || is_active(e.resub) ||
         is_active(e.gift);
}

void subscribe_twitch_events(const records::TwitchEvents& events, const std::vector<std::string>& scopes,
                             std::string_view broadcaster_id, const CreateSubscription& create,
                             const ai::LogFn& log) {
  const bool subs = has_scope(scopes, "channel:read:subscriptions");
  // Row must stay an aggregate: initialising it with braces keeps the array behind each names list
  // alive as long as rows. With a constructor taking the list, that array would be gone before the
  // loop below reads it.
  struct Row {
    bool wanted;
    std::string_view type, version;
    std::initializer_list<std::string_view> names;
  };
  // Row order is the order of the create calls. Follow and raid depend on their action alone;
  // cheers and the three subscription types also need a granted scope, and without it they are
  // left out with no log line.
  const Row rows[] = {
      {is_active(events.follow), "channel.follow", "2", {"broadcaster_user_id", "moderator_user_id"}},
      {is_active(events.raid), "channel.raid", "1", {"to_broadcaster_user_id"}},
      {events.bits_on && has_scope(scopes, "bits:read"), "channel.cheer", "1", {"broadcaster_user_id"}},
      {subs && is_active(events.sub), "channel.subscribe", "1", {"broadcaster_user_id"}},
      {subs && is_active(events.resub), "channel.subscription.message", "1", {"broadcaster_user_id"}},
      {subs && is_active(events.gift), "channel.subscription.gift", "1", {"broadcaster_user_id"}},
  };
  for (const Row& row : rows) {
    if (!row.wanted) continue;
    // The result is tested before the log, so create runs even when no log is given; a failure
    // then passes without a line.
    if (Status made = create(row.type, row.version, condition(row.names, broadcaster_id)); !made && log) {
      log("info", i18n::tr("twitch_events.sub_failed",
                           {{"kind", row.type}, {"error", i18n::tr_within(made.error())}}));
    }
  }
}

void run_twitch_event_action(const TwitchEventServices& services, const records::Config& config,
                             const records::EventAction& action, const std::string& who) {
  // Stands before the pause check, so an event whose action is off leaves no "paused" line in the
  // feed.
  if (action.kind == "off" || action.kind.empty()) return;
  if (config.paused) {
    if (services.log) services.log("skip", i18n::tr("donations.paused"));
    return;
  }
  // The roulette gets the settings and the requester but no rule; when its callback is empty the
  // action ends here with no line.
  if (action.kind == "roulette") {
    if (services.start_roulette) services.start_roulette(config, who);
    return;
  }
  if (action.kind == "steps" && !action.steps.empty()) {
    // The steps have no stored rule of their own, so one is built around a copy of them, under a
    // fixed id shared by the events that use steps.
    records::Rule rule;
    rule.id = "twev-steps";
    rule.name = i18n::tr("twitch_events.rule");
    rule.steps = action.steps;
    if (services.queue) services.queue(config, std::move(rule), who);
    return;
  }
  if (action.kind == "key") {
    // The id may carry a game: "dota2:jump" looks among that game's actions, a bare "jump" among
    // the custom ones. An id that matches nothing ends the action without a line.
    const std::optional<ai::KeyActionRef> found = ai::find_action_by_qualified_id(config, action.key);
    if (!found) return;
    // The prefix goes into the rule's id, so action "jump" is queued as "twev-jump". An action
    // that gives no rule is not queued.
    std::optional<records::Rule> rule = ai::action_to_rule(*found->action, "twev");
    if (rule && services.queue) services.queue(config, std::move(*rule), who);
  }
}

void handle_twitch_event(const TwitchEventServices& services, std::string_view type,
                         const json::Value& event) {
  const bool raid = type == "channel.raid";
  // Keeping this list equal to the branches below matters, because the last branch takes whatever
  // is left as a resubscription.
  const bool known = raid || type == "channel.cheer" || type == "channel.follow" ||
                     type == "channel.subscribe" || type == "channel.subscription.gift" ||
                     type == "channel.subscription.message";
  if (!known) return;
  // An event must name this channel in the field its type has; one without it is not ours.
  const json::Value* channel_field = event.find(raid ? "to_broadcaster_user_id" : "broadcaster_user_id");
  if (channel_field == nullptr || !channel_field->is_string()) return;
  // Ids are compared as text, so the number 42 does not match "42", and an empty id matches an
  // empty channel setting.
  if (channel_field->as_string() != services.channel()) return;
  // Names in these lines are the viewers' own: without the characters that could ring or turn round
  // the rest of the line.
  const auto log = [&](std::string_view kind, const std::string& text) {
    if (services.log) services.log(kind, without_control_characters(text));
  };
  const std::string user = text_field(event, "user_name");

  if (raid) {
    const std::string from = text_field(event, "from_broadcaster_user_name");
    const std::uint64_t viewers = count_field(event, "viewers");
    // The snapshot comes before the feed line here, since the threshold decides which line is
    // written. The shared pointer is held in a local, which keeps the config reference valid until
    // the action returns.
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    // The minimum itself counts: with a minimum of 5, a raid of 5 runs the action and a raid of 4
    // gets just the skip line.
    if (viewers >= config.twitch_events.raid_min_viewers) {
      log("twitch", i18n::tr("twitch_events.raid", {{"user", from}, {"count", viewers}}));
      run_twitch_event_action(services, config, config.twitch_events.raid, from);
    } else {
      log("skip", i18n::tr("twitch_events.raid_small", {{"user", from}, {"count", viewers}}));
    }
  } else if (type == "channel.cheer") {
    const std::uint64_t bits = count_field(event, "bits");
    // Also catches a missing, negative or fractional count, since those read as 0.
    if (bits == 0) return;
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    // Read anew for each cheer, so switching cheers off takes effect even while the subscription
    // still delivers them.
    if (!config.twitch_events.bits_on) return;
    const std::string who =
        flag_field(event, "is_anonymous") || user.empty() ? i18n::tr("common.anonymous") : user;
    // The division is done in floating point, so part hundreds count: 150 bits at a rate of 2 give
    // 1.5 * 2 = 3, where whole division would give 2.
    const double amount = static_cast<double>(bits) / 100.0 * config.twitch_events.rub_per_100_bits;
    log("donation", i18n::tr("twitch_events.bits", {{"count", bits}, {"amount", ai::format_amount(amount)}}));
    // A cheer does not pass through run_twitch_event_action, so it needs its own pause check. The
    // donation line is already in the feed by then.
    if (config.paused) {
      log("skip", i18n::tr("donations.paused"));
      return;
    }
    if (services.fire_donation) services.fire_donation(config, amount, text_field(event, "message"), who);
  } else if (type == "channel.follow") {
    // Logged before the settings are read, so the follow shows in the feed even when no settings
    // are available or the action is off.
    log("twitch", i18n::tr("twitch_events.follow", {{"user", user}}));
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    run_twitch_event_action(services, config, config.twitch_events.follow, user);
  } else if (type == "channel.subscribe") {
    // Gifted subscriptions are left to the "channel.subscription.gift" branch; otherwise one gift
    // could run both the gift action and the sub action.
    if (flag_field(event, "is_gift")) return;
    const std::string tier = text_field(event, "tier");
    // Anything but "3000" or "2000", a missing tier included, is shown as tier 1.
    const char* digit = tier == "3000" ? "3" : tier == "2000" ? "2" : "1";
    log("twitch", i18n::tr("twitch_events.sub", {{"user", user}, {"tier", digit}}));
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    run_twitch_event_action(services, config, config.twitch_events.sub, user);
  } else if (type == "channel.subscription.gift") {
    const std::uint64_t total = count_field(event, "total");
    // Keeps a gift without a usable count from running the action when gift_min_count is 0.
    if (total == 0) return;
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    if (total >= config.twitch_events.gift_min_count) {
      // Unlike a cheer, a gift with an empty name that is not flagged anonymous keeps the empty
      // name.
      const std::string who = flag_field(event, "is_anonymous") ? i18n::tr("common.anonymous") : user;
      log("twitch", i18n::tr("twitch_events.gift", {{"user", who}, {"count", total}}));
      run_twitch_event_action(services, config, config.twitch_events.gift, who);
    } else {
      log("skip", i18n::tr("twitch_events.gift_small", {{"count", total}}));
    }
  } else {  // channel.subscription.message
    // A missing or unusable month count reads as 1, so the line never says 0 months for lack of
    // the field.
    const std::uint64_t months = count_field(event, "cumulative_months", 1);
    log("twitch", i18n::tr("twitch_events.resub", {{"user", user}, {"count", months}}));
    const SharedSettings settings = services.settings();
    if (!settings) return;
    const records::Config& config = *settings;
    run_twitch_event_action(services, config, config.twitch_events.resub, user);
  }
}

// broadcaster_id must equal what services.channel() returns, or the handler drops the event in
// silence. Success means that the kind was known, not that an action ran: a pause or a threshold
// can still stop it.
Status send_test_event(const TwitchEventServices& services, std::string_view kind,
                       const std::string& broadcaster_id, const std::string& login) {
  static constexpr std::string_view kKinds[] = {"follow", "raid", "sub", "resub", "gift", "bits"};
  // With unknown kinds gone, the last branch below can stand for "follow".
  if (std::ranges::find(kKinds, kind) == std::end(kKinds)) return fail("twitch_events.unknown_kind");
  const std::string who = i18n::tr("donations.test_who");
  json::Object event;
  // Fills the fields the viewer events share. A raid does not use it, as its fields carry "from_"
  // and "to_" prefixes and the handler looks for the channel under the second.
  const auto viewer = [&](std::string_view user_login) {
    event.emplace("user_id", "9001");
    event.emplace("user_login", std::string(user_login));
    event.emplace("user_name", who);
    event.emplace("broadcaster_user_id", broadcaster_id);
    event.emplace("broadcaster_user_login", login);
    event.emplace("broadcaster_user_name", login);
  };
  std::string_view type;
  if (kind == "sub") {
    type = "channel.subscribe";
    viewer("test_sub");
    event.emplace("tier", "1000");
    event.emplace("is_gift", false);
  } else if (kind == "raid") {
    type = "channel.raid";
    event.emplace("from_broadcaster_user_id", "9001");
    event.emplace("from_broadcaster_user_login", "test_raider");
    event.emplace("from_broadcaster_user_name", who);
    event.emplace("to_broadcaster_user_id", broadcaster_id);
    event.emplace("to_broadcaster_user_login", login);
    event.emplace("to_broadcaster_user_name", login);
    // A raid_min_viewers above 25 turns the test raid into a skip line.
    event.emplace("viewers", 25);
  } else if (kind == "bits") {
    type = "channel.cheer";
    viewer("test_cheerer");
    event.emplace("is_anonymous", false);
    event.emplace("message", "cheer100 \xd1\x82\xd0\xb5\xd1\x81\xd1\x82");
    // 100 bits make the donation equal to rub_per_100_bits: 100 / 100 * rate.
    event.emplace("bits", 100);
  } else if (kind == "gift") {
    type = "channel.subscription.gift";
    viewer("test_gifter");
    // A gift_min_count above 5 turns the test gift into a skip line.
    event.emplace("total", 5);
    event.emplace("tier", "1000");
    event.emplace("cumulative_total", 20);
    event.emplace("is_anonymous", false);
  } else if (kind == "resub") {
    type = "channel.subscription.message";
    viewer("test_resub");
    event.emplace("tier", "1000");
    // A resubscription's message is an object, where a cheer's is plain text. The handler reads
    // neither this nor the streak and duration, just cumulative_months.
    event.emplace("message", json::Object{{"text", json::Value("test")}, {"emotes", json::Array{}}});
    event.emplace("cumulative_months", 6);
    event.emplace("streak_months", 1);
    event.emplace("duration_months", 1);
  } else {
    type = "channel.follow";
    viewer("test_follower");
    event.emplace("followed_at", "2026-01-01T00:00:00Z");
  }
  handle_twitch_event(services, type, json::Value(std::move(event)));
  return ok();
}

}  // namespace zt::twitch_events
