/*
 * Runs sync_rewards and the RewardsSync runner against a fake Twitch server and a settings store
 * in a temporary folder, then compares the requests sent, the rewards left on Twitch, the
 * settings, the feed lines and the number of saves. The table cases share one path: put rewards on
 * Twitch, change the settings, sync once, check. The later tests cover failed requests, settings
 * changed in the middle of a run, and the text helpers. The timing tests drive debounce, pause
 * limit and retries with a fake clock, while the HTTP requests still take real time. There a test
 * first waits until the runner is waiting on the clock and then advances it, and it stops or joins
 * the threads before reading plain counters.
 */
#include "points/rewards.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "codec/json/parse.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;
using fakes::FakeReward;

// The PointsContext in the fixture carries this same id, so rewards with this owner are the
// manageable ones. Twitch lets an app change only the rewards it created, so those owned by kOther
// appear only in the full listing.
constexpr const char* kClient = "builtinid";
constexpr const char* kOther = "otherclient";
constexpr const char* kRewardsRoute = "/helix/channel_points/custom_rewards";

// An enabled action with points on and cost 100. An empty reward_id means no reward is known yet,
// so a sync creates one. The reward title stays empty, so the title sent falls back to the custom
// name and then, for a custom action, to the id.
records::AiAction action(std::string id, std::string custom_name = {}, std::string reward_id = {}) {
  records::AiAction a;
  a.id = std::move(id);
  a.custom_name = std::move(custom_name);
  a.enabled = true;
  a.points_on = true;
  a.reward = {.id = std::move(reward_id), .title = {}, .cost = 100, .prompt = {}};
  return a;
}

// A reward on Twitch equal to what `sync_rewards` sends for action(id, name) with cost 100.
FakeReward in_step(std::string title, std::string id = {}) {
  // With an empty id the fake server numbers the rewards in the order they are added, which is why
  // the cases can refer to "reward-1" and "reward-2" in their settings.
  return FakeReward{.id = std::move(id), .title = std::move(title), .cost = 100, .owner = kClient};
}

// Signed in with both scopes and with music points off, so a test turns on just what it needs.
// Tests count requests, lines and saves from zero, because gtest builds a new fixture for each
// one.
struct RewardsTest : ::testing::Test {
  RewardsTest() {
    // The expected feed lines are built with i18n::tr, so the catalogues must be loaded before any
    // text is compared.
    config::testing::use_app_catalogues();
    twitch.set_user({.id = "42", .login = "streamer", .display_name = "Streamer"});
    // The token pair must equal the one stored in twitch_auth below, or the fake server would not
    // know the caller.
    twitch.accept("a1", "r1");
    change([](records::Config& c) {
      c.twitch_auth = {.access = "a1",
                       .refresh = "r1",
                       .broadcaster_id = "42",
                       .login = "streamer",
                       .scopes = {std::string(kReadRedemptions), std::string(kManageRedemptions)},
                       .shared = false};
      c.music.points.on = false;
    });
  }

  // Also called from the fake server's request callbacks, to change the settings while a sync is
  // waiting for an answer.
  void change(const std::function<void(records::Config&)>& f) {
    (void)settings.change([&](records::Config& c) { f(c); });
  }
  [[nodiscard]] records::Config live() const { return settings.snapshot(); }

  // The rewards requests, one word each: "GET", "GET all", "POST <title>", "PATCH <id>",
  // "DELETE <id>".
  [[nodiscard]] std::vector<std::string> requests() const {
    // Keeps the order in which requests arrived, so comparing the result checks the sequence as
    // well as the set. Requests to other routes are left out.
    std::vector<std::string> out;
    for (const auto& r : twitch.server().requests()) {
      if (r.path != kRewardsRoute) continue;
      const auto param = [&](std::string_view name) {
        const std::string key = std::string(name) + "=";
        // Walks the query pair by pair. For "broadcaster_id=42&id=r" and the name "id", the first
        // pair starts at 0 and ends at 17 without a match, and the next starts at 18. Values are
        // returned as sent, without percent-decoding.
        for (std::size_t at = 0; at < r.query.size();) {
          std::size_t end = r.query.find('&', at);
          if (end == std::string::npos) end = r.query.size();
          // Compares at the start of a pair only. A plain search for "id=" would hit the end of
          // "broadcaster_id=" and return the wrong value.
          if (r.query.compare(at, key.size(), key) == 0)
            return r.query.substr(at + key.size(), end - at - key.size());
          at = end + 1;
        }
        // An absent parameter gives an empty text, so a listing without only_manageable_rewards is
        // reported as "GET all".
        return std::string();
      };
      // Checked here so that each test that calls requests() also proves the channel id was sent
      // with GET, POST, PATCH and DELETE alike.
      EXPECT_EQ(param("broadcaster_id"), "42");
      if (r.method == "GET") {
        out.push_back(param("only_manageable_rewards") == "true" ? "GET" : "GET all");
      } else if (r.method == "POST") {
        auto body = json::parse_json(r.body);
        // A body that does not parse or has no title becomes "POST ?", which shows up as a
        // readable mismatch in the comparison.
        out.push_back("POST " + (body && body->find("title") ? body->find("title")->as_string() : "?"));
      } else {
        out.push_back(r.method + " " + param("id"));
      }
    }
    return out;
  }
  // Bodies in the order sent, so index 1 of "POST" is the second reward created. The parse result
  // is dereferenced unchecked: use it only for methods that carry a JSON body.
  [[nodiscard]] std::vector<json::Value> bodies(const std::string& method) const {
    std::vector<json::Value> out;
    for (const auto& r : twitch.server().requests_to(method, kRewardsRoute))
      out.push_back(*json::parse_json(r.body));
    return out;
  }
  // Null when no reward has the id. The pointer leads into rewards_seen, which the next call
  // replaces, so read what you need before calling again.
  [[nodiscard]] const FakeReward* on_twitch(std::string_view id) {
    rewards_seen = twitch.rewards();
    for (const auto& r : rewards_seen) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  // Members are built in this order and destroyed in reverse. The server and the client need the
  // certificates, the context refers to settings and api, and services points at context and ai,
  // so each must stay below what it uses.
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  platform::SystemClock clock;
  // Uses the real clock even in the timing tests; only the runner is given the fake one. The CA
  // file lets the client accept the fake server's test certificate.
  twitch_auth::TwitchApi api{
      .client = std::make_shared<const http::Client>(http::ClientSettings{
          .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &clock,
      .poll = {}};
  platform::fake::TempDir folder;
  platform::fake::FakeSealer sealer;
  config::SettingsStore settings{records::Config{}, folder.path(), sealer};
  PointsContext context{settings, api, nullptr, kClient};
  ai::AiState ai{folder.path() / "games"};
  // In the timing tests the runner's thread writes here without a lock, so read it only after
  // stop() has ended the runs.
  std::vector<std::string> log;
  // Counts calls instead of writing anything, which lets a test tell "saved once" from "saved for
  // each change".
  int saves = 0;
  RewardsServices services{
      .points = context,
      .ai = &ai,
      .log = [this](std::string_view kind,
                    const std::string& text) { log.push_back(std::string(kind) + ": " + text); },
      .save_and_publish_config = [this](const config::PendingSave&) { ++saves; }};
  std::vector<FakeReward> rewards_seen;
};

// ---- the table: settings and rewards on Twitch -> requests, rewards after, settings written, lines

struct SyncCase {
  // Used as the gtest parameter name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<void(records::Config&)> settings;
  // The order matters: the first reward without an id becomes "reward-1", the second "reward-2".
  std::vector<FakeReward> on_twitch;
  PauseOverride pause = PauseOverride::none;
  std::vector<std::string> requests;
  // Checks the live settings and the rewards on Twitch afterwards.
  std::function<void(RewardsTest&, const records::Config&)> check = {};
  // Left empty, the case demands a silent run, just as the default of saved demands that nothing
  // is written.
  std::vector<std::string> lines = {};
  bool saved = false;
  // Anything else the case needs before the run (the games catalogue).
  std::function<void(RewardsTest&)> prepare = {};
};

class SyncTable : public RewardsTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTable, Run) {
  const SyncCase& c = GetParam();
  // Rewards go in before the settings are changed and the run starts, so the ids the settings name
  // already exist when the first listing is answered.
  for (const FakeReward& reward : c.on_twitch) twitch.add_reward(reward);
  if (c.prepare) c.prepare(*this);
  change(c.settings);
  // A refused create, update or delete is only logged, so the run still succeeds in such cases.
  // What fails a run is a listing that can't be used.
  ASSERT_TRUE(sync_rewards(services, c.pause));
  EXPECT_EQ(requests(), c.requests);
  if (c.check) c.check(*this, live());
  EXPECT_EQ(log, c.lines);
  // One save covers the whole run: the case that creates two rewards still expects exactly 1.
  EXPECT_EQ(saves, c.saved ? 1 : 0);
}

// A feed line as the test's log keeps it, from the catalogue.
std::string line(const std::string& kind, std::string_view key, const std::vector<MessageArg>& args = {}) {
  return kind + ": " + i18n::tr(key, args);
}

std::vector<SyncCase> sync_cases() {
  // The table is built when gtest registers the tests, before any fixture exists, and its expected
  // lines are translated right here, so the constructor's own call would come too late.
  config::testing::use_app_catalogues();
  const std::string long_title(50, 'x');
  // 50 Cyrillic letters: 100 bytes, 45 of them must stay.
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) cyrillic += "ж";
  return {
      {.name = "WithoutBothScopesNothingIsSent",
       .settings =
           [](records::Config& c) {
             // The manage scope is left out. The sync then counts as successful, but does not even
             // ask for the listing.
             c.twitch_auth.scopes = {std::string(kReadRedemptions)};
             c.ai.custom = {action("jump", "Jump")};
           },
       .on_twitch = {},
       .requests = {},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             EXPECT_TRUE(t.twitch.rewards().empty());
             EXPECT_EQ(c.ai.custom[0].reward.id, "");
           }},
      {.name = "AMissingRewardIsCreatedAndOwned",
       .settings =
           [](records::Config& c) {
             c.owned_rewards = {"old-1"};  // gone from Twitch: dropped
             // "Jump" is titled by its custom name; "duck" has none, so its id becomes the title.
             c.ai.custom = {action("jump", "Jump"), action("duck")};
           },
       .on_twitch = {},
       .requests = {"GET", "POST Jump", "POST duck"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             ASSERT_EQ(t.twitch.rewards().size(), 2u);
             EXPECT_EQ(c.ai.custom[0].reward.id, t.twitch.rewards()[0].id);
             EXPECT_EQ(c.ai.custom[1].reward.id, t.twitch.rewards()[1].id);
             // The order is that of creation, and "old-1" is gone because the listing did not
             // contain it.
             EXPECT_EQ(c.owned_rewards,
                       (std::vector<std::string>{c.ai.custom[0].reward.id, c.ai.custom[1].reward.id}));
           },
       .lines = {line("info", "rewards.created", {{"name", "Jump"}}),
                 line("info", "rewards.created", {{"name", "duck"}})},
       .saved = true},
      {.name = "ARewardInStepCostsOneListingAndNoSave",
       .settings =
           [](records::Config& c) {
             c.ai.custom = {action("jump", "Jump", "reward-1")};
             c.owned_rewards = {"reward-1"};
           },
       .on_twitch = {in_step("Jump")},
       .requests = {"GET"}},
      {.name = "CooldownSecondsDoNotMatterWhileTheCooldownIsOff",
       .settings = [](records::Config& c) { c.ai.custom = {action("jump", "Jump", "reward-1")}; },
       .on_twitch = {[] {
         FakeReward r = in_step("Jump");
         // A sync with the cooldown off sends 1 second, yet 77 here causes no PATCH: the seconds
         // are compared only while the cooldown is on.
         r.cooldown_seconds = 77;
         return r;
       }()},
       .requests = {"GET"}},
      {.name = "ClampsCostZeroCooldownAndTitle",
       .settings =
           [long_title](records::Config& c) {
             records::AiAction a = action("a", "", "reward-1");
             // Each value of this action lies outside its range: cost 0 rises to 1, 50 characters
             // are cut to 45, and 1000000 seconds drop to 604800, which is seven days.
             a.reward.cost = 0;
             a.reward.title = long_title;
             a.points_cooldown_s = 1000000;
             records::AiAction b = action("b", "  ");
             b.reward.title = "   ";  // blanks: the custom name as stored (also blanks) comes next
             records::AiAction d = action("d");
             // Zero switches the cooldown off, and the seconds sent are still raised to the
             // minimum of 1.
             d.points_cooldown_s = 0;
             c.ai.custom = {a, b, d};
           },
       .on_twitch = {in_step("old title")},
       .requests = {"GET", "PATCH reward-1", "POST   ", "POST d"},
       .check =
           [long_title](RewardsTest& t, const records::Config&) {
             const json::Value patch = t.bodies("PATCH").at(0);
             EXPECT_EQ(patch.find("title")->as_string(), long_title.substr(0, 45));
             EXPECT_EQ(patch.find("cost")->as_unsigned(), 1u);
             EXPECT_EQ(patch.find("is_global_cooldown_enabled")->as_bool(), true);
             EXPECT_EQ(patch.find("global_cooldown_seconds")->as_unsigned(), 604800u);
             // The body for a key action leaves this field out, so an update does not touch it.
             // The music reward does set it, because a viewer has to type the song.
             EXPECT_EQ(patch.find("is_user_input_required"), nullptr);
             // Index 1 is action d; index 0 is b, whose title is the two blanks of its custom
             // name.
             const json::Value no_cooldown = t.bodies("POST").at(1);
             EXPECT_EQ(no_cooldown.find("is_global_cooldown_enabled")->as_bool(), false);
             EXPECT_EQ(no_cooldown.find("global_cooldown_seconds")->as_unsigned(), 1u);
             const FakeReward* a = t.on_twitch("reward-1");
             ASSERT_NE(a, nullptr);
             EXPECT_EQ(a->cost, 1u);
             EXPECT_EQ(a->cooldown_seconds, 604800u);
           },
       .lines = {line("info", "rewards.created", {{"name", "  "}}),
                 line("info", "rewards.created", {{"name", "d"}})},
       .saved = true},
      {.name = "TitlesAndPromptsCountCharactersNotBytes",
       .settings =
           [cyrillic](records::Config& c) {
             records::AiAction a = action("a", "", "reward-1");
             a.reward.title = cyrillic;
             a.reward.prompt =
                 "  " + cyrillic + cyrillic + cyrillic + cyrillic + cyrillic;  // 252, not trimmed
             c.ai.custom = {a};
           },
       .on_twitch = {in_step("a")},
       .requests = {"GET", "PATCH reward-1"},
       .check =
           [cyrillic](RewardsTest& t, const records::Config&) {
             const json::Value patch = t.bodies("PATCH").at(0);
             EXPECT_EQ(patch.find("title")->as_string(), cyrillic.substr(0, 90));
             // Prompts are cut to 200 characters. The two leading blanks count, which leaves 198
             // letters of two bytes each: 396 bytes. The title's 45 letters make the 90 bytes
             // above.
             EXPECT_EQ(patch.find("prompt")->as_string(),
                       "  " + (cyrillic + cyrillic + cyrillic + cyrillic).substr(0, 396));
           }},
      {.name = "AGameActionIsNamedFromTheCatalogue",
       .settings = [](records::Config& c) { c.ai.games["dota2"] = {action("blink")}; },
       .on_twitch = {},
       .requests = {"GET", "POST Blink Dagger"},
       .check = [](RewardsTest&,
                   const records::Config& c) { EXPECT_FALSE(c.ai.games.at("dota2")[0].reward.id.empty()); },
       .lines = {line("info", "rewards.created", {{"name", "blink"}})},
       .saved = true,
       .prepare =
           [](RewardsTest& t) {
             // The reward's title comes from name_en in this document, while the feed line names
             // the action by its id, since it has no custom name.
             t.ai.set_game_doc(
                 "dota2", json::parse_json(
                              R"({"actions":[{"id":"blink","name_en":"Blink Dagger","name_ru":"Блинк"}]})")
                              .value());
           }},
      {.name = "PointsOffDeletesAnOwnedRewardOnly",
       .settings =
           [](records::Config& c) {
             records::AiAction a = action("jump", "Jump", "reward-1");
             a.points_on = false;
             records::AiAction b = action("duck", "Duck", "reward-2");
             b.points_on = false;  // its reward was never owned: left alone
             c.ai.custom = {a, b};
             // This list decides what may be deleted. All three rewards on Twitch belong to this
             // client and none is wanted by an action with points on, yet only reward-1 goes.
             c.owned_rewards = {"reward-1"};
           },
       .on_twitch = {in_step("Jump"), in_step("Duck"), in_step("Left by an old install")},
       .requests = {"GET", "DELETE reward-1"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             EXPECT_EQ(t.twitch.rewards().size(), 2u);
             EXPECT_TRUE(c.owned_rewards.empty());
           },
       .saved = true},
      {.name = "PausedSettingsPauseKeyActionsButNotMusic",
       .settings =
           [](records::Config& c) {
             // The setting pauses rewards of key actions only. The music reward already equals
             // what a sync would send, so a PATCH of reward-2 would mean the pause had reached it.
             c.paused = true;
             c.ai.custom = {action("jump", "Jump", "reward-1")};
             c.music.points = {.on = true,
                               .title = "Song",
                               .cost = 100,
                               .prompt = "",
                               .cooldown_s = 0,
                               .reward_id = "reward-2"};
             c.music.enabled = true;
           },
       .on_twitch = {in_step("Jump"),
                     FakeReward{
                         .title = "Song", .cost = 100, .is_user_input_required = true, .owner = kClient}},
       .requests = {"GET", "PATCH reward-1"},
       .check =
           [](RewardsTest& t, const records::Config&) {
             EXPECT_TRUE(t.on_twitch("reward-1")->is_paused);
             EXPECT_FALSE(t.on_twitch("reward-2")->is_paused);
           }},
      {.name = "ThePauseAllPausesMusicToo",
       .settings =
           [](records::Config& c) {
             // The settings are not paused here; the pause comes from the override alone. It is
             // sent to Twitch but not stored, so no save is expected.
             c.ai.custom = {action("jump", "Jump", "reward-1")};
             c.music.points = {.on = true,
                               .title = "Song",
                               .cost = 100,
                               .prompt = "",
                               .cooldown_s = 0,
                               .reward_id = "reward-2"};
             c.music.enabled = true;
           },
       .on_twitch = {in_step("Jump"),
                     FakeReward{
                         .title = "Song", .cost = 100, .is_user_input_required = true, .owner = kClient}},
       .pause = PauseOverride::pause_all,
       .requests = {"GET", "PATCH reward-1", "PATCH reward-2"},
       .check =
           [](RewardsTest& t, const records::Config&) {
             EXPECT_TRUE(t.on_twitch("reward-1")->is_paused);
             EXPECT_TRUE(t.on_twitch("reward-2")->is_paused);
           }},
      {.name = "MusicOffDeletesItsManageableReward",
       .settings =
           [](records::Config& c) {
             // The fixture has turned music points off, so a stored id means a reward that is
             // still to be removed.
             c.music.points.reward_id = "reward-1";
             c.owned_rewards = {"reward-1"};
           },
       .on_twitch = {in_step("Song")},
       .requests = {"GET", "DELETE reward-1"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             EXPECT_TRUE(t.twitch.rewards().empty());
             EXPECT_EQ(c.music.points.reward_id, "");
             EXPECT_TRUE(c.owned_rewards.empty());
           },
       .saved = true},
      {.name = "MusicOffForgetsAForeignRewardWithoutDeletingIt",
       .settings = [](records::Config& c) { c.music.points.reward_id = "reward-1"; },
       .on_twitch = {FakeReward{.title = "Song", .owner = kOther}},
       .requests = {"GET"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             // The reward is not in the manageable listing, so this app can't delete it. Only the
             // stored id is cleared, and that is what gets saved.
             EXPECT_EQ(t.twitch.rewards().size(), 1u);
             EXPECT_EQ(c.music.points.reward_id, "");
           },
       .saved = true},
      {.name = "AForeignMusicRewardIsUsedAsItIs",
       .settings =
           [](records::Config& c) {
             c.music.enabled = true;
             c.music.points = {
                 .on = true, .title = "Song", .cost = 100, .prompt = "", .cooldown_s = 0, .reward_id = ""};
           },
       .on_twitch = {FakeReward{.title = "  sONG ", .owner = kOther}},
       .requests = {"GET", "POST Song", "GET all"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             // The stored id is empty and the manageable listing has nothing, so a create is
             // tried. Twitch refuses the duplicate title, and the full listing then yields the
             // reward, matched without regard to case and outer blanks.
             EXPECT_EQ(c.music.points.reward_id, "reward-1");
             // A foreign reward must not enter the owned list, since owned rewards that are no
             // longer wanted get deleted.
             EXPECT_TRUE(c.owned_rewards.empty());
             EXPECT_EQ(t.twitch.rewards().size(), 1u);
           },
       .lines = {line("info", "rewards.music_foreign", {{"title", "Song"}})},
       .saved = true},
      {.name = "AForeignMusicRewardAlreadyInUseStaysSilent",
       .settings =
           [](records::Config& c) {
             c.music.enabled = true;
             c.music.points = {.on = true,
                               .title = "Song",
                               .cost = 100,
                               .prompt = "",
                               .cooldown_s = 0,
                               .reward_id = "reward-1"};
           },
       .on_twitch = {FakeReward{.title = "Song", .owner = kOther}},
       .requests = {"GET", "POST Song", "GET all"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             // The manageable listing never shows a foreign reward, so even a known id leads to
             // the same refused create and full listing. The id found equals the stored one, so
             // there is no line and no save.
             EXPECT_EQ(c.music.points.reward_id, "reward-1");
             EXPECT_FALSE(t.on_twitch("reward-1")->is_user_input_required);  // never changed
           }},
      {.name = "AManageableRewardTitledLikeMusicIsAdopted",
       .settings =
           [](records::Config& c) {
             c.music.enabled = true;
             c.music.points = {
                 .on = true, .title = "", .cost = 100, .prompt = "", .cooldown_s = 30, .reward_id = "gone"};
           },
       .on_twitch = {FakeReward{.title = " request music", .cost = 100, .owner = kClient}},
       .requests = {"GET", "PATCH reward-1"},
       .check =
           [](RewardsTest& t, const records::Config& c) {
             // The stored id "gone" is not in the listing, so the search goes by title. An empty
             // title setting means the catalogue's "Request music", which matches " request music"
             // once trimmed and lower-cased.
             EXPECT_EQ(c.music.points.reward_id, "reward-1");
             EXPECT_EQ(c.owned_rewards, std::vector<std::string>{"reward-1"});
             const FakeReward* r = t.on_twitch("reward-1");
             // Adoption brings the reward into step in the same run: title, required input and the
             // 30 second cooldown are all sent in one PATCH.
             EXPECT_EQ(r->title, "Request music");
             EXPECT_TRUE(r->is_user_input_required);
             EXPECT_TRUE(r->cooldown_on);
             EXPECT_EQ(r->cooldown_seconds, 30u);
           },
       .lines = {line("info", "rewards.music_adopted", {{"title", "Request music"}})},
       .saved = true},
      {.name = "TheTitleRulePassesOverAKeyActionsReward",
       .settings =
           [](records::Config& c) {
             // The action holds reward-1 by id, so the search by title in the manageable listing
             // skips it and goes on to a create.
             records::AiAction a = action("jump", "", "reward-1");
             a.reward.title = "Song";
             c.ai.custom = {a};
             c.music.enabled = true;
             c.music.points = {
                 .on = true, .title = "Song", .cost = 100, .prompt = "", .cooldown_s = 0, .reward_id = ""};
           },
       .on_twitch = {in_step("Song")},
       // Only the look-up after the duplicate refusal can still find it.
       .requests = {"GET", "POST Song", "GET all"},
       .check =
           [](RewardsTest&, const records::Config& c) {
             // The look-up after the refusal goes by title alone, so music ends up with the
             // action's id. It is reported first as found and then, being manageable, as adopted.
             EXPECT_EQ(c.music.points.reward_id, "reward-1");
             EXPECT_EQ(c.ai.custom[0].reward.id, "reward-1");
           },
       .lines = {line("info", "rewards.music_foreign", {{"title", "Song"}}),
                 line("info", "rewards.music_adopted", {{"title", "Song"}})},
       .saved = true},
      {.name = "AFailedCreateIsLoggedWithItsReasonAndTheRunGoesOn",
       .settings =
           [](records::Config& c) {
             // The second action is in step, so the run shows no request for it after Jump's
             // create is refused.
             c.ai.custom = {action("jump", "Jump"), action("duck", "Duck", "reward-1")};
             c.owned_rewards = {"reward-1"};
           },
       .on_twitch =
           [] {
             std::vector<FakeReward> full{in_step("Duck")};
             // Duck and these 49 make 50 rewards, the most a channel can have, so the create is
             // refused with the limit as its reason.
             for (int i = 1; i < 50; ++i) full.push_back({.title = "r" + std::to_string(i), .owner = kOther});
             return full;
           }(),
       .requests = {"GET", "POST Jump"},
       .check =
           [](RewardsTest&, const records::Config& c) {
             EXPECT_EQ(c.ai.custom[0].reward.id, "");
             EXPECT_EQ(c.owned_rewards, std::vector<std::string>{"reward-1"});
           },
       .lines = {line("error", "rewards.error", {{"title", "Jump"}, {"error", i18n::tr("rewards.limit")}})}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rewards, SyncTable, ::testing::ValuesIn(sync_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- failures

TEST_F(RewardsTest, AListingWithoutDataFailsAndChangesNothing) {
  change([](records::Config& c) {
    c.ai.custom = {action("jump", "Jump", "reward-1")};
    c.owned_rewards = {"reward-1"};
  });
  // The answer is a 200 but has no "data". Taken as an empty list it would drop reward-1 from the
  // owned ids and create Jump a second time.
  twitch.server().answer("GET", kRewardsRoute, 200, R"({"pagination":{}})");
  const Status run = sync_rewards(services, PauseOverride::none);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().key, "rewards.bad_listing");
  EXPECT_EQ(requests(), std::vector<std::string>{"GET"});
  EXPECT_EQ(live().owned_rewards, std::vector<std::string>{"reward-1"});
  EXPECT_EQ(saves, 0);

  // The debounced run says so in the feed; the pause stays silent.
  RewardsSync sync(
      clock, [this](PauseOverride pause) { return sync_rewards(services, pause); }, [] { return true; },
      services.log, {.debounce = 0ms, .pause_limit = 10s});
  sync.pause_owned_rewards();
  EXPECT_TRUE(log.empty());
  // The thread's function is called in place, so it has finished when the check below reads the
  // log. The generation passed is the current one, so the run does not count as replaced by a
  // newer request.
  rewards_sync_thread([] { return true; }, sync.generation(), sync.generation().current(),
                      [this](PauseOverride pause) { return sync_rewards(services, pause); }, services.log);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "error: " + i18n::tr("rewards.sync_failed", {{"error", i18n::tr("rewards.bad_listing")}}));
}

TEST_F(RewardsTest, FailedUpdatesAndDeletesAreLoggedAndRetriedNextRun) {
  change([](records::Config& c) {
    records::AiAction gone = action("old", "Old", "reward-2");
    gone.points_on = false;
    c.ai.custom = {action("jump", "Jump", "reward-1"), gone};
    c.owned_rewards = {"reward-1", "reward-2"};
  });
  // The title differs from "Jump", which makes the PATCH necessary. This reward becomes reward-1
  // and the next one reward-2, as the settings expect.
  twitch.add_reward(in_step("Jump?"));
  twitch.add_reward(in_step("Old"));
  twitch.server().answer("PATCH", kRewardsRoute, 500, R"({"status":500,"message":"Internal Server Error"})");
  // With no message in the body, the error can name only the status. The PATCH above has one, so
  // its text is quoted.
  twitch.server().answer("DELETE", kRewardsRoute, 500, "");
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  const std::string patch_error = i18n::tr(Fail("twitch.message", {{"message", "Internal Server Error"}}));
  const std::string delete_error = i18n::tr(Fail("twitch.answered", {{"status", 500u}}));
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "error: " + i18n::tr("rewards.error", {{"title", "Jump"}, {"error", patch_error}}),
                "error: " + i18n::tr("rewards.remove_failed", {{"title", "Old"}, {"error", delete_error}})}));
  // reward-2 stays owned because its delete failed. Dropping the id would leave the reward on
  // Twitch with no later run to remove it.
  EXPECT_EQ(live().owned_rewards, (std::vector<std::string>{"reward-1", "reward-2"}));
  EXPECT_EQ(saves, 0);
}

TEST_F(RewardsTest, AnActionRemovedDuringItsCreationIsNotNamedButItsRewardIsOwnedAndDeletedNext) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump")}; });
  twitch.on_rewards_request([this](const fakes::RecordedRequest& request) {
    // The action vanishes after the create was sent but before it is answered, so the new id has
    // no action to go to.
    if (request.method == "POST") change([](records::Config& c) { c.ai.custom.clear(); });
  });
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(twitch.rewards().size(), 1u);
  // The id is recorded as owned all the same. That alone lets the next run recognise the reward as
  // its own and delete it.
  EXPECT_EQ(live().owned_rewards, std::vector<std::string>{twitch.rewards()[0].id});

  twitch.on_rewards_request({});
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  EXPECT_TRUE(twitch.rewards().empty());
  EXPECT_TRUE(live().owned_rewards.empty());
}

TEST_F(RewardsTest, AForeignMusicRewardIsFoundAgainSilentlyOnLaterRuns) {
  change([](records::Config& c) {
    c.music.enabled = true;
    c.music.points = {
        .on = true, .title = "Song", .cost = 100, .prompt = "", .cooldown_s = 0, .reward_id = ""};
  });
  twitch.add_reward({.title = "song", .owner = kOther});
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  ASSERT_TRUE(sync_rewards(services, PauseOverride::none));
  // Only the first run finds a new id, so it alone logs and saves. The two later runs find the
  // same id again and have nothing to write.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(twitch.server().requests_to("PATCH", kRewardsRoute).size(), 0u);
  EXPECT_EQ(twitch.server().requests_to("DELETE", kRewardsRoute).size(), 0u);
}

// ---- the helpers

TEST(RewardErrorKey, MapsTwitchsTextsToReasons) {
  config::testing::use_app_catalogues();
  // Matching ignores case and looks for parts of the text. A text with both "duplicate" and
  // "maximum" gives the duplicate reason, so that test comes first, and an unknown text is passed
  // through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"The broadcaster must be a PARTNER OR AFFILIATE", i18n::tr("rewards.no_points")},
      {"CREATE_CUSTOM_REWARD_DUPLICATE_REWARD", i18n::tr("rewards.duplicate")},
      {"a reward with the same title exists", i18n::tr("rewards.duplicate")},
      {"MAXIMUM reached", i18n::tr("rewards.limit")},
      {"duplicate and maximum", i18n::tr("rewards.duplicate")},
      {"Something Else", "Something Else"},
  };
  for (const auto& [error, reason] : cases) EXPECT_EQ(reward_error_key(error), reason) << error;
}

TEST(RewardTitles, MatchTrimmedAndLowerCasedInUnicode) {
  config::testing::use_app_catalogues();
  json::Value reward = json::Value::object();
  // The leading blank includes a no-break space, and the letters are Cyrillic capitals, so
  // trimming and lower-casing limited to ASCII would fail here.
  reward.set("title", " \u00a0ЗАКАЗ Музыки\t");
  EXPECT_TRUE(reward_title_matches(reward, "заказ музыки "));
  EXPECT_FALSE(reward_title_matches(reward, "заказ"));
  // A title that is a number is not converted to text, and a reward without a title does not match
  // even an empty one.
  reward.set("title", 5u);
  EXPECT_FALSE(reward_title_matches(reward, "5"));
  EXPECT_FALSE(reward_title_matches(json::Value::object(), ""));

  records::Config settings;
  settings.music.points.title = "   ";
  EXPECT_EQ(music_reward_title(settings), i18n::tr("music.reward_title"));
  // Trimming comes before cutting. Cut first, the two leading blanks would use up room and only 43
  // letters would remain.
  settings.music.points.title = "  " + std::string(60, 'm') + " ";
  EXPECT_EQ(music_reward_title(settings), std::string(45, 'm'));

  json::Value answer =
      json::parse_json(R"({"data":[{"title":"a","id":"1"},{"title":" B","id":7},{"title":"b","id":"3"}]})")
          .value();
  EXPECT_EQ(collect_reward_ids("a", answer), "1");
  EXPECT_EQ(collect_reward_ids("b", answer), std::nullopt);  // the first match's id is no text
  EXPECT_EQ(collect_reward_ids("c", answer), std::nullopt);
  EXPECT_EQ(collect_reward_ids("a", json::Value::object()), std::nullopt);

  std::vector<std::string> owned{"1", "2", "3"};
  // Keeps the ids found in the first list and not in the second: "2" is not in the first, "3" is
  // in both, and "9" is not added because it was never owned.
  retain_reward_ids(owned, {"3", "1", "9"}, {"3"});
  EXPECT_EQ(owned, std::vector<std::string>{"1"});
  retain_reward_ids(owned, {}, {});
  EXPECT_TRUE(owned.empty());
}

// ---- the runs over time

struct RewardsTimingTest : RewardsTest {
  // Runs counted by the callable the runner is given.
  Status counted(PauseOverride pause) {
    // The sync runs outside the lock, so run_count() and await_runs() stay usable while Twitch is
    // slow. A run is counted only once it has ended, whether it worked or not.
    Status result = sync_rewards(services, pause);
    {
      std::lock_guard guard(mutex);
      ++runs;
      pauses += pause == PauseOverride::pause_all ? 1 : 0;
    }
    ran.notify_all();
    return result;
  }
  int run_count() {
    std::lock_guard guard(mutex);
    return runs;
  }
  // Waits up to 20 real seconds and accepts more runs than asked for. Tests that need an exact
  // number compare runs after stop().
  bool await_runs(int count) {
    std::unique_lock lock(mutex);
    return ran.wait_for(lock, 20s, [&] { return runs >= count; });
  }

  platform::fake::FakeClock fake_clock;
  // Guards runs and pauses while runner threads are alive. After stop() or join() the tests read
  // them directly.
  std::mutex mutex;
  std::condition_variable ran;
  int runs = 0;
  int pauses = 0;
};

TEST_F(RewardsTimingTest, ABurstOfRequestsRunsOnce1500msAfterTheLast) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump")}; });
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  sync.spawn_rewards_sync();
  // The debounce runs on another thread. Advancing before it waits would be lost on it, and its
  // 1500 ms would start from the later time.
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(500ms);
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(499ms);
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  // The requests came at 0, 500 and 999 ms, so the run is due at 2499. The clock now shows 2498,
  // past the 1500 and 2000 at which the first two would have run, and nothing has happened.
  fake_clock.advance(1499ms);
  EXPECT_EQ(run_count(), 0);
  EXPECT_EQ(twitch.server().requests().size(), 0u);
  fake_clock.advance(1ms);
  ASSERT_TRUE(await_runs(1));
  // Stopped before counting, so no late run can change the number during the check.
  sync.stop();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(twitch.rewards().size(), 1u);
}

TEST_F(RewardsTimingTest, RequestsTwoSecondsApartRunTwice) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump")}; });
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(1500ms);
  ASSERT_TRUE(await_runs(1));
  fake_clock.advance(500ms);
  // The clock shows 2000 ms and the first run is over, so this request has nothing to replace and
  // starts its own 1500 ms, ending at 3500.
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(1500ms);
  ASSERT_TRUE(await_runs(2));
  sync.stop();
  EXPECT_EQ(runs, 2);
  // The second run found the reward the first one made.
  EXPECT_EQ(twitch.rewards().size(), 1u);
}

TEST_F(RewardsTimingTest, APauseReturnsAt4sWhenTwitchStalls) {
  twitch.server().stall("GET", kRewardsRoute, "");
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  // Lets the stalled request notice that the runner is stopping. Otherwise the end of the test
  // would have to wait for the client's own timeout.
  api.should_stop = [&sync] { return sync.stopping(); };
  // Atomic because the pausing thread sets it while the test thread reads it.
  std::atomic<bool> returned{false};
  std::thread pausing([&] {
    sync.pause_owned_rewards();
    returned = true;
  });
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(3999ms);
  EXPECT_FALSE(returned);
  fake_clock.advance(1ms);
  // Twitch has still not answered, so this join can finish only because the pause gave up at
  // exactly 4000 ms.
  pausing.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(runs, 0);  // still in its listing; the stop below ends it
}

TEST_F(RewardsTimingTest, APauseWaitsForARunningSyncAndThenPauses) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump", "reward-1")}; });
  twitch.add_reward(in_step("Jump"));
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> listings{0};
  twitch.on_rewards_request([&](const fakes::RecordedRequest& request) {
    // Only the first listing is held back. The pause's own listing must pass, and setting the
    // promise a second time would throw.
    if (request.method == "GET" && listings++ == 0) {
      entered.set_value();
      released.wait();
    }
  });
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  std::thread first([&] { (void)sync.run(PauseOverride::none); });
  // Makes sure the sync is inside its listing before the pause begins; otherwise the pause might
  // go first and have nothing to wait for.
  entered.get_future().wait();
  std::atomic<bool> returned{false};
  std::thread pausing([&] {
    sync.pause_owned_rewards();
    returned = true;
  });
  ASSERT_TRUE(fake_clock.await_waiting(1));
  EXPECT_FALSE(returned);
  release.set_value();
  pausing.join();  // without any advance of the clock: the pause came within its 4 s
  first.join();
  // The sync was not cut off: it finished, and the pause followed as a second full run with its
  // own listing.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(pauses, 1);
  EXPECT_TRUE(on_twitch("reward-1")->is_paused);
}

TEST_F(RewardsTimingTest, ASaveDuringARunCreatesNothingTwiceAndKeepsEveryOwnedId) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump")}; });
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> posts{0};
  twitch.on_rewards_request([&](const fakes::RecordedRequest& request) {
    // Holds the first create open, so the settings can change while the id of Jump's reward is
    // still unknown to them.
    if (request.method == "POST" && posts++ == 0) {
      entered.set_value();
      released.wait();
    }
  });
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(1500ms);
  entered.get_future().wait();
  // The streamer saves a second action while the first run is creating the first one's reward.
  change([](records::Config& c) { c.ai.custom.push_back(action("duck", "Duck")); });
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  // The second request's debounce ends while the first run is still held at Twitch, so the second
  // run has to wait its turn.
  fake_clock.advance(1500ms);
  release.set_value();
  ASSERT_TRUE(await_runs(2));
  sync.stop();
  // The second GET comes after "POST Jump", so the runs did not overlap. By then Jump has its id,
  // and only Duck is created.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET", "POST Jump", "GET", "POST Duck"}));
  const records::Config c = live();
  ASSERT_EQ(twitch.rewards().size(), 2u);
  // The run that created Duck must add to the list the first run wrote, not replace it, or Jump's
  // reward would no longer count as owned.
  EXPECT_EQ(c.owned_rewards, (std::vector<std::string>{twitch.rewards()[0].id, twitch.rewards()[1].id}));
  EXPECT_EQ(c.ai.custom[0].reward.id, twitch.rewards()[0].id);
  EXPECT_EQ(c.ai.custom[1].reward.id, twitch.rewards()[1].id);
}

TEST_F(RewardsTimingTest, NoPauseWithoutASignIn) {
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return false; }, services.log);
  sync.pause_owned_rewards();  // returns at once, with the clock standing still
  // The third argument of the runner answers false here, so the pause never reaches the sync at
  // all.
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace zt::points

namespace zt::points {
namespace {

TEST_F(RewardsTimingTest, ASyncThatFailsAtStartIsTriedAfterAMinuteThenEveryFiveUntilItWorks) {
  change([](records::Config& c) { c.ai.custom = {action("jump", "Jump")}; });
  // A channel that is neither partner nor affiliate: Twitch refuses the listing in its own words.
  twitch.set_affiliate(false);
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log);
  sync.spawn_rewards_sync();
  ASSERT_TRUE(fake_clock.await_waiting(1));
  fake_clock.advance(1500ms);
  ASSERT_TRUE(await_runs(1));
  int expected = 1;
  // Counted from the end of each failed run: one minute before the second try, then five minutes
  // before each further one.
  for (platform::Duration wait :
       {platform::Duration(60s), platform::Duration(5min), platform::Duration(5min)}) {
    // Three runs have failed by now, so the channel becomes an affiliate just before the last wait
    // and the fourth run succeeds.
    if (expected == 3) twitch.set_affiliate(true);
    ASSERT_TRUE(fake_clock.await_waiting(1));
    fake_clock.advance(wait - 1ms);
    // The thread is still waiting 1 ms before the time is up, so the count below is checked
    // against a retry that has not started.
    ASSERT_TRUE(fake_clock.await_waiting(1));
    EXPECT_EQ(run_count(), expected) << "tried again too early";
    fake_clock.advance(1ms);
    ASSERT_TRUE(await_runs(++expected));
  }
  // It worked: no more tries.
  sync.stop();
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(twitch.rewards().size(), 1u);
  const std::string line =
      "error: " + i18n::tr("rewards.sync_failed", {{"error", i18n::tr("rewards.no_points")}});
  // Each failed try writes its own line, and the fourth run writes only the creation.
  EXPECT_EQ(log, (std::vector<std::string>{line, line, line, "info: Reward \"Jump\" created on Twitch"}));
}

TEST_F(RewardsTimingTest, ANewRequestTakesOverTheRetries) {
  twitch.set_affiliate(false);
  RewardsSync sync(
      fake_clock, [this](PauseOverride pause) { return counted(pause); }, [] { return true; }, services.log,
      {.debounce = 0ms});
  sync.spawn_rewards_sync();
  ASSERT_TRUE(await_runs(1));
  // The first run has failed and its retry is now waiting out the minute. Without this, the new
  // request might come before there is a retry to replace.
  ASSERT_TRUE(fake_clock.await_waiting(1));
  twitch.set_affiliate(true);
  sync.spawn_rewards_sync();  // the streamer changed something: this run works, the retry is gone
  ASSERT_TRUE(await_runs(2));
  // A full minute passes, so a retry left over from the first request would run now and make
  // three.
  fake_clock.advance(60s);
  sync.stop();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace zt::points
