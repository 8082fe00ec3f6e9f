/*
 * Sends get_state and save_config through the real command table to a State built on fakes, then
 * checks the answer, the live settings, the text of config.json and the order of the re-apply
 * steps. A typical test installs a start record with set_live, edits a copy as the page would,
 * saves it and compares the recorded step names. The recorder is filled in call order and is not
 * emptied between saves, so a test that compares the steps of a second save clears it first. The
 * last test swaps the recorded steps for the shell's own.
 */
#include "app/commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "app/testing/app_fixture.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "codec/read/save_config_arg.hpp"
#include "codec/records/writers.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::app::commands {
namespace {

using records::Config;

// The table's commands over a State on fakes, with every re-apply step recorded by name.
struct Fixture : testing::AppFixture {
  // Fills every step, because an empty one is skipped without a trace and a test could not tell
  // that from a step that was rightly left out.
  Fixture() {
    context.state = &state;
    // The inner lambda holds its own copy of the name, since the parameter is gone by the time a
    // save runs the step.
    auto step = [this](std::string name) { return [this, name] { steps.push_back(name); }; };
    context.reapply.spawn_rewards_sync = step("rewards_sync");
    context.reapply.prune_unused_media = [this](const Config&) { steps.push_back("prune_media"); };
    context.reapply.restart_points = step("restart_points");
    context.reapply.apply_music_config_change =
        [this](const records::MusicConfig&, const records::MusicConfig&) { steps.push_back("music_change"); };
    context.reapply.restart_donations = step("restart_donations");
    context.reapply.register_hotkeys = step("register_hotkeys");
    context.reapply.tts_queue_clear = step("tts_queue_clear");
    context.reapply.tray_set_checks = step("tray_checks");
    // This one is a question, not an action, so it records nothing. The save asks it about the old
    // and the new settings, and a difference in either half of the pair leads to "chat_sources".
    context.reapply.chat_channel = [](const Config& c) { return std::pair(c.tts.enabled, c.tts.channel); };
    context.reapply.choose_chat_source = step("chat_sources");
    context.reapply.apply_effects_settings = [this](const Config&) { steps.push_back("effects_settings"); };
  }

  // Changes the record in memory without going through save_config, so no step is recorded and
  // config.json is not written.
  void set_live(const Config& c) {
    set([&](Config& live) { live = c; });
  }
  // A folder where the save's temporary file goes: the next write of config.json fails.
  void block_writes() {
    // A directory cannot be opened as a file for writing, so the save fails before it reaches
    // config.json, which keeps its old content.
    std::filesystem::create_directory(settings.folder() / platform::pid_temp_name("config.json"));
  }
  void allow_writes() { std::filesystem::remove(settings.folder() / platform::pid_temp_name("config.json")); }
  Config live() const { return settings.snapshot(); }

  // Turns the reply callback into a return value: get() waits until the handler has answered, on
  // whichever thread that happens, so commands run on a pool and direct ones are tested alike.
  Answer run(std::string command, std::string payload) {
    std::promise<Answer> answered;
    Call call{"main", command, std::move(payload)};
    Reply reply(command, [&](Answer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(table.dispatch(context, pools, call, reply)) << command;
    return answered.get_future().get();
  }

  // The page's save: the record as get_state gave it (token included), then sent back.
  Answer save(const Config& page) {
    std::string text;
    json::Writer w(text, json::Form::compact);
    records::write_config_compact(page, w);
    // Drops the record's closing brace so that the token can follow as its last member. For the
    // token abc the text ends in ,"token":"abc"}}, where the first brace closes the record and the
    // second the argument.
    text.pop_back();
    text += ",\"token\":";
    json::append_escaped(text, page.token);
    return run("save_config", "{\"config\":" + text + "}}");
  }

  // A reply that does not parse fails the test and comes back as a default value.
  json::Value state_reply() {
    auto answer = run("get_state", "{}");
    EXPECT_TRUE(answer) << answer.error();
    auto parsed = json::parse_json(*answer);
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }

  CommandContext context;
  AppCommandTable table = app_command_table();
  TaskPools pools;
  std::vector<std::string> steps;
};

// The access and refresh texts are distinctive, so a test can search a whole reply for them.
Config signed_in() {
  Config c;
  c.token = "widget-token";
  c.twitch_auth.access = "stored-access";
  c.twitch_auth.refresh = "stored-refresh";
  c.twitch_auth.login = "streamer";
  return c;
}

// The login is expected in clear beside the two blank tokens: blanking works per field and does
// not empty the whole twitch_auth section.
TEST(GetState, CarriesTheWidgetTokenButNeverTheTwitchTokens) {
  Fixture f;
  f.set_live(signed_in());
  set_status(f.state, "online", "");
  set_twitch_status(f.state, "retry", "later");
  const json::Value reply = f.state_reply();

  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.as_object()) keys.push_back(key);
  // The parsed object lists its keys alphabetically, so this proves which members exist but not
  // their order in the text. The next test checks that order.
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "log", "status", "twitch"}));
  const json::Value& config = *reply.find("config");
  EXPECT_EQ(config.find("token")->as_string(), "widget-token");
  EXPECT_EQ(config.find("twitch_auth")->find("access")->as_string(), "");
  EXPECT_EQ(config.find("twitch_auth")->find("refresh")->as_string(), "");
  EXPECT_EQ(config.find("twitch_auth")->find("login")->as_string(), "streamer");
  EXPECT_EQ(reply.find("status")->find("state")->as_string(), "online");
  EXPECT_EQ(reply.find("twitch")->find("detail")->as_string(), "later");
  // Setting the two statuses above must not add lines to the event feed.
  EXPECT_TRUE(reply.find("log")->as_array().empty());
}

TEST(GetState, TheMembersComeInTheirOrderAndTheLogOldestFirst) {
  Fixture f;
  for (int i = 0; i < 301; ++i) log_line(f.state, "info", "line " + std::to_string(i));
  auto answer = f.run("get_state", "[]");
  ASSERT_TRUE(answer);
  // Positions are searched in the raw text, because parsing loses the order of the members.
  const auto config_at = answer->find("{\"config\":");
  const auto status_at = answer->find(",\"status\":");
  const auto twitch_at = answer->find(",\"twitch\":");
  const auto log_at = answer->find(",\"log\":[");
  EXPECT_EQ(config_at, 0U);
  EXPECT_LT(status_at, twitch_at);
  EXPECT_LT(twitch_at, log_at);
  const json::Value reply = *json::parse_json(*answer);
  const auto& log = reply.find("log")->as_array();
  ASSERT_EQ(log.size(), 300U);
  EXPECT_EQ(log.front().find("text")->as_string(), "line 1");
  EXPECT_EQ(log.back().find("text")->as_string(), "line 300");
}

TEST(SaveConfig, AnArgumentThatDoesNotReadChangesNothing) {
  Fixture f;
  f.set_live(signed_in());
  struct Bad {
    const char* payload;
    const char* reason;
  };
  // The last payload is no raw string because it needs the byte \xc3, which opens a two-byte UTF-8
  // sequence; the quote after it cannot continue that sequence.
  const std::vector<Bad> cases = {
      {R"({"config":{"paused":true,"paused":false}})", "a key given twice"},
      {R"({"config":{"paused":"yes"}})", "a value of the wrong type"},
      {R"({"settings":{}})", "no config key"},
      {R"([{"paused":true}])", "an array"},
      {"{\"config\":{\"game\":\"\xc3\"}}", "a text that is no UTF-8"},
  };
  for (const Bad& c : cases) {
    auto answer = f.run("save_config", c.payload);
    ASSERT_FALSE(answer) << c.reason;
    EXPECT_TRUE(answer.error().starts_with("invalid args `config` for command `save_config`: "))
        << answer.error();
  }
  // Checked once after all the cases: a single refused argument that got as far as the merge, the
  // write or the steps would show here.
  EXPECT_FALSE(f.saved_text());
  EXPECT_FALSE(f.live().paused);
  EXPECT_TRUE(f.steps.empty());
}

TEST(SaveConfig, AFailedWriteAnswersItsErrorAndStillAppliesTheNewSettings) {
  Fixture f;
  f.set_live(signed_in());
  // The first save creates config.json, so that there is a text to compare with after the failed
  // write.
  ASSERT_TRUE(f.save(f.live()));
  const std::optional<std::string> before = f.saved_text();
  ASSERT_TRUE(before);
  f.steps.clear();

  f.block_writes();
  Config page = f.live();
  page.token = "new-token";
  auto answer = f.save(page);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(f.saved_text(), before);  // config.json keeps what it had
  EXPECT_EQ(f.live().token, "new-token");
  // The donation connection restarts although the write failed, since the token in memory did
  // change. The other two steps run in this save whether or not their sections changed.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"music_change", "restart_donations", "effects_settings"}));

  // The next save compares against the settings in memory and writes them.
  f.allow_writes();
  f.steps.clear();
  ASSERT_TRUE(f.save(page));
  EXPECT_NE(f.saved_text(), before);
  // The page now equals the record in memory, so the token no longer counts as changed and the
  // donations are not restarted a second time.
  EXPECT_EQ(f.steps, (std::vector<std::string>{"music_change", "effects_settings"}));
}

// Each expected list is in the order in which reapply calls the steps, so a reordering fails as
// well as a missing or extra step.
TEST(SaveConfig, RunsOnlyTheStepsOfWhatChanged) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(Config&);
    std::vector<std::string> steps;
  };
  // The hotkey case has no "effects_settings": registering the hotkeys hands those settings over
  // already. It also shows that hotkeys are compared as text, so a change of letter case counts.
  // The reward cost syncs the rewards but leaves the intake alone, because whether points are
  // needed stays the same.
  const std::vector<Case> cases = {
      {"nothing", [](Config&) {}, {"music_change", "effects_settings"}},
      {"paused on",
       [](Config& c) { c.paused = true; },
       {"rewards_sync", "prune_media", "music_change", "tray_checks", "effects_settings"}},
      {"voice muted",
       [](Config& c) { c.tts.muted = true; },
       {"music_change", "tts_queue_clear", "tray_checks", "effects_settings"}},
      {"hotkey letter case",
       [](Config& c) { c.kill_hotkey = "ctrl+shift+end"; },
       {"music_change", "register_hotkeys"}},
      {"client id",
       [](Config& c) { c.tts.client_id = "abc"; },
       {"restart_points", "music_change", "effects_settings"}},
      {"music reward cost",
       [](Config& c) { c.music.points.cost = 7; },
       {"rewards_sync", "music_change", "effects_settings"}},
      {"a key action on points",
       [](Config& c) { c.ai.custom.push_back({.id = "jump", .points_on = true}); },
       {"rewards_sync", "prune_media", "restart_points", "music_change", "effects_settings"}},
      {"chat channel",
       [](Config& c) { c.tts.channel = "other"; },
       {"music_change", "chat_sources", "effects_settings"}},
      {"pasted widget link",
       [](Config& c) { c.token = "  https://w.example/widget?token=abc&x=1 "; },
       {"music_change", "restart_donations", "effects_settings"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the steps and the config.json of one case out of the next.
    Fixture f;
    Config start = signed_in();
    // With music off, its points reward cannot ask for the intake, so in the key action case the
    // need goes from false to true through the new action alone.
    start.music.enabled = false;
    f.set_live(start);
    Config page = f.live();
    c.edit(page);
    auto answer = f.save(page);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(f.steps, c.steps) << c.what;
    // The file is written even when the page changed nothing.
    EXPECT_TRUE(f.saved_text()) << c.what;
  }
}

// The speech queue is cleared only on the way from unmuted to muted; the tray's check marks follow
// a change in either direction.
TEST(SaveConfig, UnmutingOnlyRefreshesTheTray) {
  Fixture f;
  Config start;
  start.tts.muted = true;
  f.set_live(start);
  Config page = f.live();
  page.tts.muted = false;
  ASSERT_TRUE(f.save(page));
  EXPECT_EQ(f.steps, (std::vector<std::string>{"music_change", "tray_checks", "effects_settings"}));
}

TEST(SaveConfig, TheWidgetLinkIsStoredAsItsToken) {
  Fixture f;
  Config page = f.live();
  // The spaces around the link and the parameter after the token must both go, leaving just abc.
  page.token = "  https://w.example/widget?token=abc&x=1 ";
  ASSERT_TRUE(f.save(page));
  EXPECT_EQ(f.live().token, "abc");
}

TEST(SaveConfig, KeepsWhatTheBackEndOwnsAndTheStoredTwitchTokens) {
  Fixture f;
  Config start = signed_in();
  start.streaks["viewer"] = {};
  start.owned_rewards = {"r-1"};
  start.music.key = "page-key";
  start.music.dock_key = "dock-key";
  start.music.points.reward_id = "music-reward";
  start.twitch_here_off = true;
  f.set_live(start);

  // What the page holds is what get_state gave it: the Twitch tokens blank.
  const json::Value reply = f.state_reply();
  // Reads the reply with the reader for save_config's argument, so the page starts from blank
  // Twitch tokens as the real one does.
  auto page = read::save_config_arg_config(json::Value(json::Object{{"config", *reply.find("config")}}));
  ASSERT_TRUE(page) << page.error();
  page->streaks.clear();
  page->owned_rewards = {"made-up"};
  page->music.key = "other";
  page->twitch_here_off = false;
  page->twitch_auth.login = "someone-else";
  // The one edit the page is entitled to make. Without it the test would also pass if the save had
  // ignored the whole record.
  page->paused = true;
  ASSERT_TRUE(f.save(*page));

  const Config live = f.live();
  EXPECT_TRUE(live.paused);
  // The section is kept whole, so the page's login is dropped along with its blank tokens.
  EXPECT_EQ(live.twitch_auth, start.twitch_auth);
  EXPECT_EQ(live.streaks.size(), 1U);
  EXPECT_EQ(live.owned_rewards, start.owned_rewards);
  EXPECT_EQ(live.music.key, "page-key");
  EXPECT_EQ(live.music.dock_key, "dock-key");
  EXPECT_EQ(live.music.points.reward_id, "music-reward");
  EXPECT_TRUE(live.twitch_here_off);
  // On disk the kept tokens are sealed, never blank.
  const json::Value on_disk = *json::parse_json(*f.saved_text());
  EXPECT_TRUE(on_disk.find("twitch_auth")->find("refresh")->as_string().starts_with("sealed:"));

  // The raw text is searched, so a token would be found under any key, not just in twitch_auth.
  const std::string again = *f.run("get_state", "{}");
  EXPECT_EQ(again.find("stored-access"), std::string::npos);
  EXPECT_EQ(again.find("stored-refresh"), std::string::npos);
}

// Rules are matched by their id, game actions by the game and the id together, as in "dota2:jump".
TEST(SaveConfig, RewardIdsSentEmptyStayWithTheirRuleOrAction) {
  Fixture f;
  Config start;
  start.rules = {{.id = "r1", .reward = {.id = "reward-1"}}, {.id = "r2", .reward = {.id = "reward-2"}}};
  start.ai.games["dota2"] = {{.id = "jump", .reward = {.id = "reward-jump"}}};
  start.ai.custom = {{.id = "wave", .reward = {.id = "reward-wave"}}};
  f.set_live(start);

  Config page = start;
  for (auto& rule : page.rules) rule.reward.id.clear();
  page.rules.push_back({.id = "r3"});
  page.ai.games["dota2"][0].reward.id.clear();
  // Moved from the general list into a game's: another qualified id, so no reward id follows it.
  page.ai.games["dota2"].push_back({.id = "wave"});
  // The stored key of this action is the bare "wave", while the copy in the game's list is looked
  // up as "dota2:wave" and finds nothing.
  page.ai.custom.clear();
  ASSERT_TRUE(f.save(page));

  const Config live = f.live();
  EXPECT_EQ(live.rules[0].reward.id, "reward-1");
  EXPECT_EQ(live.rules[1].reward.id, "reward-2");
  // No stored rule is called r3, so its reward id stays empty until one is created.
  EXPECT_EQ(live.rules[2].reward.id, "");
  EXPECT_EQ(live.ai.games.at("dota2")[0].reward.id, "reward-jump");
  EXPECT_EQ(live.ai.games.at("dota2")[1].reward.id, "");
}

TEST(SaveConfig, RewardIdsFollowTheActionKeyWholeEvenForSharedOrColonIds) {
  Fixture f;
  Config start;
  // A key split at the colon would take "combo:jump" for the action jump of a game called combo.
  // The key has to be compared whole.
  start.ai.custom = {{.id = "combo:jump", .reward = {.id = "reward-custom"}},
                     {.id = "twin", .reward = {.id = "reward-twin"}}};
  start.ai.games["dota2"] = {{.id = "jump", .reward = {.id = "reward-game"}}};
  f.set_live(start);

  Config page = start;
  page.ai.custom[0].reward.id.clear();
  page.ai.custom[1].reward.id.clear();
  page.ai.custom.push_back({.id = "twin"});  // a second action with the same id
  page.ai.games["dota2"][0].reward.id.clear();
  ASSERT_TRUE(f.save(page));

  const Config live = f.live();
  EXPECT_EQ(live.ai.custom[0].reward.id, "reward-custom") << "a custom id with ':' is a custom action's key";
  EXPECT_EQ(live.ai.custom[1].reward.id, "reward-twin");
  // Both twins look up the same key, so the added one receives the stored id too, although the
  // page never gave it one.
  EXPECT_EQ(live.ai.custom[2].reward.id, "reward-twin");
  EXPECT_EQ(live.ai.games.at("dota2")[0].reward.id, "reward-game");
}

TEST(Commands, StateCommandsFailUntilTheStateIsRegistered) {
  Fixture f;
  // Only the context's pointer is cleared. The command is still found and dispatched, and its
  // handler answers with the error.
  f.context.state = nullptr;
  auto answer = f.run("get_state", "{}");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no state is managed for the field `st` of the command `get_state`");
}

}  // namespace
}  // namespace zt::app::commands

namespace zt::app::commands {
namespace {

// With the shell's own steps: a changed hotkey is registered again, and the effects engine gets the
// settings once, through the registration.
TEST(SaveConfig, TheShellsStepsRegisterTheNewHotkeyAndHandTheEffectsTheSettingsOnce) {
  Fixture f;
  // Replaces all the recording steps, so this test watches the effects hook and the fake hotkeys
  // instead of the list of steps.
  f.context.reapply = shell_reapply_steps(f.state);
  std::vector<std::string> effects;
  // Set after the steps were made and still reached, because each step reads the hook when it
  // runs.
  f.state.hooks.apply_effects_settings = [&](const Config& c) { effects.push_back(c.kill_hotkey); };
  Config page = f.live();
  page.kill_hotkey = "Ctrl+Alt+K";
  ASSERT_TRUE(f.save(page));
  // A second entry here would mean that reapply had also called apply_effects_settings directly
  // after registering the hotkeys.
  EXPECT_EQ(effects, std::vector<std::string>{"Ctrl+Alt+K"});
  const auto registered = f.hotkeys.registered();
  EXPECT_NE(std::find(registered.begin(), registered.end(), "Ctrl+Alt+K"), registered.end());

  page.paused = true;
  ASSERT_TRUE(f.save(page));
  // The hotkey equals the live one this time, so nothing is registered and the settings reach the
  // effects engine by the direct step, which adds one more entry.
  EXPECT_EQ(effects, (std::vector<std::string>{"Ctrl+Alt+K", "Ctrl+Alt+K"}));
}

}  // namespace
}  // namespace zt::app::commands
