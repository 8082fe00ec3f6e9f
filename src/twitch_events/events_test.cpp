/*
 * Checks the event handling from the outside, by the text it leaves behind. A recorder stands in
 * for the feed, the effects queue, the donation matcher and the roulette, and writes all their
 * calls into one list, so a comparison covers both content and order. Tables of cases change
 * default settings, feed in JSON and compare that list; the subscription tests record the create
 * calls in the same way. The language catalogues are global state, which each recorder sets up and
 * clears again.
 */
#include "twitch_events/events.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "embedded/app_catalogue.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::twitch_events {
namespace {

// The effects queue, the matcher and the feed as the handling reaches them, recorded.
struct Recorder {
  // The callbacks capture this, so a Recorder must stay where it was built: those in a copy would
  // still use the first one's settings and list.
  Recorder() {
    // Starts from an empty catalogue state, whatever ran earlier in the process. The language is
    // then set to English because the expected lines are compared word for word.
    i18n::i18n_reset_for_tests();
    auto file = [](std::string_view name) { return embedded::find(embedded::app_catalogue(), name)->bytes; };
    const i18n::CatalogueTriple app{file("ru.json"), file("uk.json"), file("en.json")};
    EXPECT_TRUE(i18n::register_catalogues(std::span(&app, 1)));
    i18n::i18n_set_lang(i18n::Lang::en);
    records::AiAction jump;
    jump.id = "jump";
    jump.code = "Space";
    // The same id is stored twice, once as a custom action and once under "dota2", so the cases
    // can tell a bare id from a qualified one.
    records::AiAction dota_jump = jump;
    dota_jump.code = "KeyJ";
    config.ai.custom = {jump};
    config.ai.games["dota2"] = {dota_jump};
    // Copies config at each call, so a test may change settings after construction and the next
    // event sees them, while a snapshot already handed out stays as it was.
    services.settings = [this] { return std::make_shared<const records::Config>(config); };
    services.channel = [this] { return channel; };
    services.log = [this](std::string_view kind, const std::string& text) {
      seen.push_back(std::string(kind) + ": " + text);
    };
    // Keeps the rule's id and the requester; the keys and steps inside the rule are not checked by
    // these tests.
    services.queue = [this](const records::Config&, records::Rule rule, const std::string& who) {
      seen.push_back("queued " + rule.id + " for " + who);
    };
    services.fire_donation = [this](const records::Config&, double amount, const std::string& text,
                                    const std::string& who) {
      // std::to_string writes a double with six decimals, hence "250.000000" in the expected
      // lines.
      seen.push_back("donation " + std::to_string(amount) + " \"" + text + "\" from " + who);
    };
    services.start_roulette = [this](const records::Config&, const std::string& who) {
      seen.push_back("roulette for " + who);
    };
  }
  // Leaves no catalogues or language behind for the next test.
  ~Recorder() { i18n::i18n_reset_for_tests(); }

  // Clears the list first, so the result holds the lines of this event alone. Text that does not
  // parse is handled as a default JSON value.
  std::vector<std::string> handle(std::string_view type, std::string_view event) {
    seen.clear();
    auto parsed = json::parse_json(event);
    handle_twitch_event(services, type, parsed ? *parsed : json::Value());
    return seen;
  }

  records::Config config;
  // The id used by the events below; an event for "43" therefore belongs to another channel.
  std::string channel = "42";
  TwitchEventServices services;
  std::vector<std::string> seen;
};

// The argument may be bare ("jump") or name a game ("dota2:jump"); the step list stays empty.
records::EventAction key(std::string k) {
  return {"key", std::move(k), {}};
}

// An expected list with one line means that the event was logged and nothing ran; an empty list
// means that it was dropped without a trace.
TEST(TwitchEvents, EachEventLogsItsLineThenRunsItsAction) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    // Changes the recorder's default settings before the event. A case that leaves them alone
    // relies on the defaults: cheers on, 100 per 100 bits, and no active action.
    std::function<void(records::Config&)> settings;
    std::string_view type;
    std::string_view event;
    Lines expected;
  } cases[] = {
      {"raid at the minimum",
       [](auto& c) {
         c.twitch_events.raid = key("jump");
         // Equal to the viewers in the event, which pins the comparison as "at least".
         c.twitch_events.raid_min_viewers = 5;
       },
       "channel.raid", R"({"to_broadcaster_user_id":"42","from_broadcaster_user_name":"Raider","viewers":5})",
       Lines{"twitch: Raid from Raider: 5 viewers", "queued twev-jump for Raider"}},
      {"raid below it",
       [](auto& c) {
         c.twitch_events.raid = key("jump");
         // One more than the 4 viewers in the event: the skip line comes and the action, though
         // active, is not queued.
         c.twitch_events.raid_min_viewers = 5;
       },
       "channel.raid", R"({"to_broadcaster_user_id":"42","from_broadcaster_user_name":"Raider","viewers":4})",
       Lines{"skip: Raid from Raider: 4 viewers, below the minimum"}},
      {"raid without its channel field", [](auto&) {}, "channel.raid",
       R"({"broadcaster_user_id":"42","viewers":50})", Lines{}},
      {"another channel", [](auto& c) { c.twitch_events.follow = key("jump"); }, "channel.follow",
       R"({"broadcaster_user_id":"43","user_name":"A"})", Lines{}},
      {"a channel id that is not text", [](auto& c) { c.twitch_events.follow = key("jump"); },
       "channel.follow", R"({"broadcaster_user_id":42,"user_name":"A"})", Lines{}},
      {"gift at the minimum, anonymous",
       [](auto& c) {
         c.twitch_events.gift = {"roulette", "", {}};
         // The gift of 3 just reaches this. The same case shows that "Anonymous" goes both to the
         // feed and to the roulette.
         c.twitch_events.gift_min_count = 3;
       },
       "channel.subscription.gift",
       R"({"broadcaster_user_id":"42","user_name":"","total":3,"is_anonymous":true})",
       Lines{"twitch: Anonymous gifted 3 subscriptions", "roulette for Anonymous"}},
      {"gift of nobody keeps the empty name", [](auto& c) { c.twitch_events.gift_min_count = 1; },
       "channel.subscription.gift", R"({"broadcaster_user_id":"42","user_name":"","total":1})",
       Lines{"twitch:  gifted 1 subscription"}},
      {"gift below the minimum", [](auto& c) { c.twitch_events.gift_min_count = 3; },
       "channel.subscription.gift", R"({"broadcaster_user_id":"42","total":2})",
       Lines{"skip: 2 gifted subscriptions, below the minimum"}},
      {"gift of 0", [](auto&) {}, "channel.subscription.gift", R"({"broadcaster_user_id":"42","total":0})",
       Lines{}},
      {"a gifted sub", [](auto&) {}, "channel.subscribe", R"({"broadcaster_user_id":"42","is_gift":true})",
       Lines{}},
      {"tier 2000", [](auto&) {}, "channel.subscribe",
       R"({"broadcaster_user_id":"42","user_name":"S","tier":"2000"})",
       Lines{"twitch: New subscription: S (tier 2)"}},
      {"tier 3000", [](auto&) {}, "channel.subscribe",
       R"({"broadcaster_user_id":"42","user_name":"S","tier":"3000"})",
       Lines{"twitch: New subscription: S (tier 3)"}},
      {"tier x", [](auto&) {}, "channel.subscribe",
       R"({"broadcaster_user_id":"42","user_name":"S","tier":"x"})",
       Lines{"twitch: New subscription: S (tier 1)"}},
      {"tier missing", [](auto&) {}, "channel.subscribe", R"({"broadcaster_user_id":"42","user_name":"S"})",
       Lines{"twitch: New subscription: S (tier 1)"}},
      {"250 bits at 100", [](auto&) {}, "channel.cheer",
       R"({"broadcaster_user_id":"42","user_name":"C","bits":250,"message":"cheer250 jump"})",
       Lines{"donation: 250 bits (≈ 250 ₽)", "donation 250.000000 \"cheer250 jump\" from C"}},
      {"150 bits at 2", [](auto& c) { c.twitch_events.rub_per_100_bits = 2; }, "channel.cheer",
       R"({"broadcaster_user_id":"42","user_name":"","bits":150})",
       Lines{"donation: 150 bits (≈ 3 ₽)", "donation 3.000000 \"\" from Anonymous"}},
      {"1 bit at 100, anonymous", [](auto&) {}, "channel.cheer",
       R"({"broadcaster_user_id":"42","user_name":"C","bits":1,"is_anonymous":true})",
       Lines{"donation: 1 bit (≈ 1 ₽)", "donation 1.000000 \"\" from Anonymous"}},
      {"bits off", [](auto& c) { c.twitch_events.bits_on = false; }, "channel.cheer",
       R"({"broadcaster_user_id":"42","bits":100})", Lines{}},
      {"paused cheer", [](auto& c) { c.paused = true; }, "channel.cheer",
       R"({"broadcaster_user_id":"42","bits":100})",
       Lines{"donation: 100 bits (≈ 100 ₽)", "skip: Intake paused, nothing pressed"}},
      {"paused follow",
       [](auto& c) {
         // The feed line still comes first: a pause stops the action, not the record of the event.
         // With the action off, as in the next case, the pause line is missing too.
         c.paused = true;
         c.twitch_events.follow = key("jump");
       },
       "channel.follow", R"({"broadcaster_user_id":"42","user_name":"F"})",
       Lines{"twitch: F followed the channel", "skip: Intake paused, nothing pressed"}},
      {"follow with the action off", [](auto& c) { c.paused = true; }, "channel.follow",
       R"({"broadcaster_user_id":"42","user_name":"F"})", Lines{"twitch: F followed the channel"}},
      {"a name with a bell and an override", [](auto& c) { c.paused = true; }, "channel.follow",
       R"({"broadcaster_user_id":"42","user_name":"\u202eF\u0007\u2066"})",
       Lines{"twitch: F followed the channel"}},
      {"a game's key", [](auto& c) { c.twitch_events.follow = key("dota2:jump"); }, "channel.follow",
       R"({"broadcaster_user_id":"42","user_name":"F"})",
       Lines{"twitch: F followed the channel", "queued twev-jump for F"}},
      {"a bare id never finds a game's action",
       [](auto& c) {
         // Leaves "jump" under "dota2" alone. The bare id must not fall through to it, so nothing
         // is queued after the feed line.
         c.ai.custom.clear();
         c.twitch_events.follow = key("jump");
       },
       "channel.follow", R"({"broadcaster_user_id":"42","user_name":"F"})",
       Lines{"twitch: F followed the channel"}},
      {"steps without a step",
       [](auto& c) {
         // The kind is set but there is nothing to run, so it acts like an action that is off: no
         // rule with an empty list reaches the queue.
         c.twitch_events.follow = {"steps", "", {}};
       },
       "channel.follow", R"({"broadcaster_user_id":"42","user_name":"F"})",
       Lines{"twitch: F followed the channel"}},
      {"steps",
       [](auto& c) {
         // A single step is enough to make the action active, even a default delay.
         c.twitch_events.follow = {"steps", "", {records::Step(records::step::Delay{})}};
       },
       "channel.follow", R"({"broadcaster_user_id":"42","user_name":"F"})",
       Lines{"twitch: F followed the channel", "queued twev-steps for F"}},
      {"resub without months", [](auto&) {}, "channel.subscription.message",
       R"({"broadcaster_user_id":"42","user_name":"R"})", Lines{"twitch: R resubscribed: 1 month"}},
      {"resub with months as text", [](auto&) {}, "channel.subscription.message",
       R"({"broadcaster_user_id":"42","user_name":"R","cumulative_months":"7"})",
       Lines{"twitch: R resubscribed: 1 month"}},
      {"counts of the wrong kind", [](auto&) {}, "channel.raid",
       R"({"to_broadcaster_user_id":"42","from_broadcaster_user_name":7,"viewers":-3})",
       Lines{"skip: Raid from : 0 viewers, below the minimum"}},
      {"a fractional bit count", [](auto&) {}, "channel.cheer", R"({"broadcaster_user_id":"42","bits":2.5})",
       Lines{}},
      {"an event that is not an object", [](auto&) {}, "channel.follow", "[1,2]", Lines{}},
      {"an unknown type", [](auto&) {}, "channel.ban", R"({"broadcaster_user_id":"42"})", Lines{}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, so settings changed by one case do not reach the next.
    Recorder r;
    c.settings(r.config);
    EXPECT_EQ(r.handle(c.type, c.event), c.expected) << c.name;
  }
}

// Two edges at once: an empty id equal to an empty channel setting is accepted, and a name of
// 1,048,576 characters reaches the feed uncut.
TEST(TwitchEvents, HugeNamesAndAnEmptyChannelPass) {
  Recorder r;
  r.channel = "";
  const std::string name(1 << 20, 'n');
  const auto lines =
      r.handle("channel.follow", R"({"broadcaster_user_id":"","user_name":")" + name + R"("})");
  ASSERT_EQ(lines.size(), 1u);
  // The two spaces in the literal are those on either side of the name, so the sum is the exact
  // length of the line.
  EXPECT_EQ(lines[0].size(), name.size() + std::string("twitch:  followed the channel").size());
}

// The expected calls are compared as one list, so a change in the order of the subscriptions fails
// as surely as a missing one.
TEST(TwitchEvents, SubscriptionsFollowTheSettingsAndTheScopesInOrder) {
  using Calls = std::vector<std::string>;
  // The scopes that the code asks about; follow and raid are expected without a scope of their
  // own.
  const std::vector<std::string> all_scopes{"bits:read", "channel:read:subscriptions"};
  struct Case {
    const char* name;
    std::function<void(records::TwitchEvents&)> settings;
    std::vector<std::string> scopes;
    Calls expected;
  } cases[] = {
      {"nothing active, bits on without the scope", [](auto&) {}, {}, Calls{}},
      {"bits with the scope",
       [](auto&) {},
       {"bits:read"},
       Calls{R"(channel.cheer 1 {"broadcaster_user_id":"42"})"}},
      {"everything",
       [](auto& e) {
         // Makes all the event actions active in one assignment. Cheers are on by default, so six
         // calls are expected.
         e.follow = e.raid = e.sub = e.resub = e.gift = {"roulette", "", {}};
       },
       all_scopes,
       Calls{R"(channel.follow 2 {"broadcaster_user_id":"42","moderator_user_id":"42"})",
             R"(channel.raid 1 {"to_broadcaster_user_id":"42"})",
             R"(channel.cheer 1 {"broadcaster_user_id":"42"})",
             R"(channel.subscribe 1 {"broadcaster_user_id":"42"})",
             R"(channel.subscription.message 1 {"broadcaster_user_id":"42"})",
             R"(channel.subscription.gift 1 {"broadcaster_user_id":"42"})"}},
      {"subs without their scope, bits off",
       [](auto& e) {
         // Cheers are off although their scope is granted, and the subscription actions are active
         // although theirs is not. Each condition alone is too little, so no call is made.
         e.bits_on = false;
         e.sub = e.resub = e.gift = key("jump");
       },
       {"bits:read"},
       Calls{}},
  };
  for (const auto& c : cases) {
    records::TwitchEvents events;
    c.settings(events);
    Calls calls;
    subscribe_twitch_events(
        events, c.scopes, "42",
        [&](std::string_view type, std::string_view version, const json::Value& condition) {
          // One string per call: type, version and the condition as JSON, which also pins the
          // order of the condition's fields.
          calls.push_back(std::string(type) + " " + std::string(version) + " " +
                          json::json_value_to_string(condition));
          // A default Status is a success, so the empty log passed below is never needed.
          return Status();
        },
        {});
    EXPECT_EQ(calls, c.expected) << c.name;
  }
}

// The raid is the second of six calls, so a loop that stopped at the first failure would leave two
// types instead of six.
TEST(TwitchEvents, AFailedSubscriptionIsLoggedAndTheRestAreStillMade) {
  Recorder r;
  records::TwitchEvents events;
  events.follow = events.raid = events.sub = events.resub = events.gift = key("jump");
  std::vector<std::string> types;
  subscribe_twitch_events(
      events, {"bits:read", "channel:read:subscriptions"}, "42",
      [&](std::string_view type, std::string_view, const json::Value&) -> Status {
        types.emplace_back(type);
        // The log line must carry both the subscription type and this failure's own text with its
        // status filled in.
        if (type == "channel.raid") return fail("twitch.answered", {{"status", 409}});
        return {};
      },
      r.services.log);
  EXPECT_EQ(types.size(), 6u);
  EXPECT_EQ(r.seen, std::vector<std::string>{R"(info: Twitch "channel.raid" subscription: answered 409)"});
}

// The subscription's line, like the rewards' and the reward queue's, names Twitch already: whatever
// Twitch failure it carries names it no second time, in any language.
TEST(TwitchEvents, ALineThatNamesTwitchDoesNotNameItAgain) {
  Recorder r;
  records::TwitchEvents events;
  // With no scopes granted, the cheer subscription is left out although cheers are on. That leaves
  // one create call, and so one line, for each failure.
  events.follow = key("jump");
  const Fail failures[] = {
      Fail("twitch.offline", {{"error", "x"}}),     Fail("twitch.timeout"),
      Fail("twitch.too_large", {{"limit", "1"}}),   Fail("twitch.login_expired"),
      Fail("twitch.answered", {{"status", "500"}}), Fail("twitch.says", {{"message", "m"}}),
      Fail("twitch.bad_answer", {{"error", "x"}}),
  };
  auto times_named = [](const std::string& text) {
    std::size_t named = 0;
    // Moves one character past each match and searches again, so each occurrence of the word is
    // counted once.
    for (auto at = text.find("Twitch"); at != std::string::npos; at = text.find("Twitch", at + 1)) ++named;
    return named;
  };
  for (i18n::Lang lang : {i18n::Lang::ru, i18n::Lang::uk, i18n::Lang::en}) {
    i18n::i18n_set_lang(lang);
    for (const Fail& failure : failures) {
      // The recorder is shared by all languages and failures, so the previous line has to go
      // before the count below.
      r.seen.clear();
      subscribe_twitch_events(
          events, {}, "42",
          [&](std::string_view, std::string_view, const json::Value&) -> Status {
            return std::unexpected(failure);
          },
          r.services.log);
      // Stops the test if no line came, since the next check reads the first element.
      ASSERT_EQ(r.seen.size(), 1u);
      EXPECT_EQ(times_named(r.seen[0]), 1u) << r.seen[0];
      // Lines from other features that carry a failure in the same way: the failure text is put in
      // by tr_within and must not bring the name a second time.
      for (const char* line : {"rewards.sync_failed", "points.poll_failed", "points.mark_failed"}) {
        const std::string text = i18n::tr(line, {{"error", i18n::tr_within(failure)}});
        EXPECT_EQ(times_named(text), 1u) << text;
      }
    }
    // A failure that is not one of the Twitch ones reads the same inside another line as it does
    // alone.
    EXPECT_EQ(i18n::tr_within(Fail("rewards.no_points")), i18n::tr("rewards.no_points"));
  }
}

// The id passed to send_test_event has to match the recorder's channel; both are empty here, and
// the events are still accepted.
TEST(TwitchEvents, TestEventsCarryTheChannelsOwnIdAndGoThroughTheThresholds) {
  Recorder r;
  r.channel = "";
  r.config.twitch_events.follow = key("jump");
  // One above the 25 viewers of the made-up raid, so the test event has to end in the skip line.
  r.config.twitch_events.raid_min_viewers = 26;
  EXPECT_TRUE(send_test_event(r.services, "follow", "", ""));
  EXPECT_EQ(r.seen,
            (std::vector<std::string>{"twitch: test followed the channel", "queued twev-jump for test"}));
  r.seen.clear();
  EXPECT_TRUE(send_test_event(r.services, "raid", "", ""));
  EXPECT_EQ(r.seen, std::vector<std::string>{"skip: Raid from test: 25 viewers, below the minimum"});
  r.seen.clear();
  EXPECT_TRUE(send_test_event(r.services, "bits", "", ""));
  // The last entry is the donation, after its feed line. At the default rate, 100 / 100 * 100
  // gives 100.
  EXPECT_EQ(r.seen.back(), "donation 100.000000 \"cheer100 тест\" from test");
  r.seen.clear();
  // "cheer" is part of the EventSub type, but the kind for it is "bits". The call fails before the
  // handler runs, so the list stays empty.
  EXPECT_EQ(send_test_event(r.services, "cheer", "", ""),
            std::unexpected(Fail("twitch_events.unknown_kind")));
  EXPECT_TRUE(r.seen.empty());
  EXPECT_TRUE(event_actions_wanted(r.config));
  // The defaults have cheers on, which alone would make the answer true, so they are switched off
  // next.
  r.config.twitch_events = {};
  r.config.twitch_events.bits_on = false;
  // An action of kind "steps" without a step must not keep the session wanted.
  r.config.twitch_events.follow = {"steps", "", {}};
  EXPECT_FALSE(event_actions_wanted(r.config));
}

}  // namespace
}  // namespace zt::twitch_events
