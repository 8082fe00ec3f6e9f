/*
 * These tests drive the State functions for the log feed, statuses, bridge events, saving, start
 * notices and the exit deadline, all on fakes. In most of them AppFixture supplies the State, a
 * test calls the function, and then reads back what the ring, the main window's events,
 * config.json or the tray hold. The two start-notice tests load a second store from a prepared
 * folder instead, because the fixture's own store is built straight from a Config and reads no
 * file.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "app/tray_menu.hpp"
#include "codec/json/writer.hpp"
#include "core/base64.hpp"
#include "platform/fake/fake_folders.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/files.hpp"
#include "shared/config/sealing.hpp"

namespace zt::app {
namespace {

using testing::AppFixture;

TEST(LogRing, KeepsTheNewest300LinesAndSendsEveryOne) {
  AppFixture f;
  for (int i = 1; i <= 301; ++i) log_line(f.state, "info", "line " + std::to_string(i));

  auto texts = f.log_texts();
  ASSERT_EQ(texts.size(), 300u);
  EXPECT_EQ(texts.front(), "line 2");
  EXPECT_EQ(texts.back(), "line 301");
  auto events = f.emitted("log");
  ASSERT_EQ(events.size(), 301u);
  EXPECT_EQ(events.front(), R"({"ts":1700000000000,"kind":"info","text":"line 1"})");
}

// A clock at -1 ms must give a ts of 0, neither a negative number nor one wrapped to a huge value.
TEST(LogRing, LineTextIsEscapedAndAClockBefore1970GivesZero) {
  AppFixture f;
  f.fake.clock.set_unix_ms(-1);
  log_line(f.state, "error", "say \"hi\"\n");
  EXPECT_EQ(f.emitted("log").back(), R"({"ts":0,"kind":"error","text":"say \"hi\"\n"})");
  // The ring keeps the text as it was passed, with a real quote and line feed; the backslashes
  // belong to the event's JSON alone.
  f.state.log.with([](const std::deque<LogEntry>& ring) {
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring.front(), (LogEntry{"say \"hi\"\n", 0, "error"}));
  });
  // Whatever part of the program wrote it, a line keeps no character that could ring or turn round
  // the feed's next words; tab and line feed stay.
  log_line(f.state, "info", "Vi\u202eewer\a\x1b[2J said\t\u2066hi\u2069\u0085");
  // U+202E, the bell, the escape byte, U+2066, U+2069 and U+0085 are gone. "[2J" stays because
  // only the escape byte before it is dropped, which leaves plain text.
  EXPECT_EQ(f.log_texts().back(), "Viewer[2J said\thi");
}

TEST(Statuses, EachGoesToItsOwnSlotAndEventWithAnEmptyDetailKept) {
  AppFixture f;
  set_status(f.state, "online", "");
  set_twitch_status(f.state, "retry", "in 4 s");
  EXPECT_EQ(f.state.status.copy(), (StatusInfo{"online", ""}));
  EXPECT_EQ(f.state.twitch_status.copy(), (StatusInfo{"retry", "in 4 s"}));
  // Comparing the whole list also proves that exactly one event went out under this name, so a
  // Twitch status sent here by mistake would fail the test.
  EXPECT_EQ(f.emitted("status"), std::vector<std::string>{R"({"state":"online","detail":""})"});
  EXPECT_EQ(f.emitted("twitch-status"), std::vector<std::string>{R"({"state":"retry","detail":"in 4 s"})"});
}

// Stands in for the bridge and keeps each event as its name and JSON text. The text is made inside
// the call, since `data` is only a reference to the caller's value.
struct RecordingBridge final : BridgeEvents {
  void emit(std::string_view name, const json::Value& data) override {
    events.emplace_back(std::string(name), json::json_value_to_string(data));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(PublishEvent, NothingWithoutABridgeAndEverythingWithOne) {
  AppFixture f;
  publish_event(f.state, "donation", json::Value("early"));  // no bridge yet: dropped, no block

  auto bridge = std::make_shared<RecordingBridge>();
  f.state.bridge.set(bridge);
  publish_event(f.state, "donation", json::Value("x"));
  // One event, not two: "early" wasn't queued for a bridge that arrives later.
  ASSERT_EQ(bridge->events.size(), 1u);
  EXPECT_EQ(bridge->events[0], (std::pair<std::string, std::string>{"donation", "\"x\""}));
}

TEST(SaveAndPublish, SavesTellsThePageAndSetsTheMarks) {
  AppFixture f;
  auto items = build_tray(f.state);
  ASSERT_TRUE(items);
  // build_tray shows the tray but doesn't store the handle it returns. Until it is stored here,
  // tray_set_checks returns early and the donations mark would stay ticked.
  f.state.tray.set(*items);
  auto copy = f.settings.change([](records::Config& c) {
    c.paused = true;
    return true;
  });
  ASSERT_TRUE(copy);
  save_and_publish_config(f.state, *copy);
  // An empty optional isn't equal to true either, so this also fails when no file was written.
  EXPECT_EQ(f.saved_paused(), true);
  ASSERT_EQ(f.emitted("config").size(), 1u);
  EXPECT_NE(f.emitted("config")[0].find(R"("paused":true)"), std::string::npos);
  EXPECT_FALSE(f.tray.item("donations").checked);
  EXPECT_TRUE(f.log_texts().empty());
}

TEST(SaveAndPublish, AFailedSaveIsLoggedAndTheRestStillHappens) {
  // The failure given here makes the store refuse every save. Its path appears only in the
  // message; the store's real folder is still the fixture's temporary one.
  AppFixture f(Fail("file.read_failed", {{"path", "/cfg/config.json"}, {"error", "Permission denied"}}));
  auto items = build_tray(f.state);
  ASSERT_TRUE(items);
  f.state.tray.set(*items);
  auto copy = f.settings.change([](records::Config& c) {
    c.paused = true;
    return true;
  });
  ASSERT_TRUE(copy);
  save_and_publish_config(f.state, *copy);

  // Nothing means that config.json doesn't exist at all, so the refused save left no partial file
  // behind.
  EXPECT_EQ(f.saved_text(), std::nullopt);
  EXPECT_EQ(f.log_texts(),
            std::vector<std::string>{"Not saved: Couldn't read /cfg/config.json: Permission denied"});
  f.state.log.with([](const std::deque<LogEntry>& ring) { EXPECT_EQ(ring.back().kind, "error"); });
  ASSERT_EQ(f.emitted("config").size(), 1u);
  EXPECT_NE(f.emitted("config")[0].find(R"("paused":true)"), std::string::npos);
  EXPECT_FALSE(f.tray.item("donations").checked);

  // The run is read-only: a second refused save says nothing more, and is still published.
  auto again = f.settings.change([](records::Config& c) {
    c.paused = false;
    return true;
  });
  ASSERT_TRUE(again);
  save_and_publish_config(f.state, *again);
  EXPECT_EQ(f.log_texts().size(), 1u);
  EXPECT_EQ(f.emitted("config").size(), 2u);
}

// A start whose config.json was damaged says so in the feed once, with where the old file went; a
// file that was fine says nothing.
TEST(StartNotices, ADamagedConfigSetAsideIsToldWithTheCopysPlace) {
  AppFixture f;
  // One row: the file's contents before the start, and what the feed line must then contain.
  // `copy_prefix` is only the beginning of the copy's name, because the test doesn't fix how the
  // name ends.
  struct Case {
    const char* what;
    std::string file;
    std::string copy_prefix;  // "" when nothing may be told
    const char* says;
  };
  // The first text is cut off inside a literal, so it can't be parsed at all. The second is valid
  // JSON, but `paused` is a number where a boolean belongs.
  const Case cases[] = {
      {"not JSON at all", R"({"paused": tru)", "config.json.unreadable-", "running on the default settings"},
      {"JSON with a wrong type", R"({"paused": 3, "gap_ms": 250})", "config.json.before-0.7.2",
       "the rest are kept"},
      {"a fine file", R"({"paused": true})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new folder, so a copy set aside for one row can't be found by the next.
    platform::fake::TempDir root;
    platform::fake::FakeFolders folders(root.path());
    std::filesystem::create_directories(folders.config_dir());
    // The file has to be in place before the load, which is where the damage is noticed.
    ASSERT_TRUE(platform::write_file_replacing(folders.config_dir() / "config.json", c.file, "t.tmp"));
    auto store = config::SettingsStore::load(folders, f.fake.clock, f.fake.sealer);
    // This State has a log ring of its own, so f.log_texts() wouldn't show its lines.
    State state{f.fake.platform, Desktop{f.ui, f.windows, f.tray, f.hotkeys}, *store};
    log_config_set_aside(state);

    // The lines are copied out because a failing ASSERT inside a lambda leaves only the lambda,
    // and the test would run on to lines[0].
    std::vector<LogEntry> lines;
    state.log.with([&](const std::deque<LogEntry>& ring) { lines.assign(ring.begin(), ring.end()); });
    if (c.copy_prefix.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, "error");
    EXPECT_NE(lines[0].text.find(c.says), std::string::npos) << lines[0].text;
    const std::string place = platform::path_text(folders.config_dir() / c.copy_prefix);
    EXPECT_NE(lines[0].text.find(place), std::string::npos) << lines[0].text;
    // The message alone isn't enough: the copy the store recorded must really be on disk. The fine
    // file never gets here, as its row ends at the `continue` above.
    EXPECT_TRUE(std::filesystem::exists(store->set_aside()->copy));
  }
}

// A seal key that cannot be read: one line in the feed, and a save of that run writes the sealed
// widget token back as it was read.
TEST(StartNotices, TokensKeptLockedWhileTheSealKeyCannotBeReadAreToldOnce) {
  AppFixture f;
  platform::fake::TempDir root;
  platform::fake::FakeFolders folders(root.path());
  std::filesystem::create_directories(folders.config_dir());
  // The token as config.json carries it: the fake sealer's blob, made with the store's own entropy
  // and then put in base64.
  const std::string sealed =
      base64_encode(platform::fake::FakeSealer::blob_for("widget-token", config::kSealEntropy));
  const std::string file = R"({"token_sealed": ")" + sealed + R"(", "paused": true})";
  ASSERT_TRUE(platform::write_file_replacing(folders.config_dir() / "config.json", file, "t.tmp"));
  // Has to be set before the load, since it is the load's unsealing that must fail.
  f.fake.sealer.fail_next_unseal(
      Fail("seal.key_unreadable", {{"path", "/k/.seal-key"}, {"error", "Permission denied"}}));
  auto store = config::SettingsStore::load(folders, f.fake.clock, f.fake.sealer);
  State state{f.fake.platform, Desktop{f.ui, f.windows, f.tray, f.hotkeys}, *store};
  log_config_set_aside(state);

  std::vector<LogEntry> lines;
  state.log.with([&](const std::deque<LogEntry>& ring) { lines.assign(ring.begin(), ring.end()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "error");
  EXPECT_NE(lines[0].text.find("Permission denied"), std::string::npos) << lines[0].text;
  // The live settings show an empty token while the file still holds the sealed one, so a save
  // that simply wrote the live value would lose it.
  EXPECT_EQ(store->snapshot().token, "");

  // Only `paused` changes, so the sealed token in the saved file can't come from this edit.
  auto pending = store->change([](records::Config& c) { c.paused = false; });
  ASSERT_TRUE(pending);
  ASSERT_TRUE(store->save(*pending));
  auto saved = platform::read_file(folders.config_dir() / "config.json");
  // Two checks in one: the read must succeed, and the file must exist, since a missing file is a
  // success with nothing in it.
  ASSERT_TRUE(saved && *saved);
  EXPECT_NE((*saved)->find(sealed), std::string::npos) << **saved;
}

// The end's one deadline: counted from the first request to end, shared by every wait after it.
TEST(ExitDeadline, CountsFromTheFirstRequestToEndAndIsSharedByEveryWait) {
  using namespace std::chrono_literals;
  AppFixture f;
  EXPECT_EQ(exit_time_left(f.state), kExitWaits) << "before the end, all of it";
  EXPECT_FALSE(exit_deadline_passed(f.state));

  begin_exit(f.state);
  f.fake.clock.advance(1500ms);
  // If this call restarted the count, the next line would find the whole of kExitWaits left
  // instead of 1500 ms less.
  begin_exit(f.state);  // a second request (the run loop's end after the tray's Quit) keeps the first
  EXPECT_EQ(exit_time_left(f.state), kExitWaits - 1500ms);
  EXPECT_FALSE(exit_deadline_passed(f.state));
  // 1500 ms have already passed, so this brings the total to exactly kExitTwitchWait. The deadline
  // therefore counts as passed at the limit itself, not just after it.
  f.fake.clock.advance(kExitTwitchWait - 1500ms);
  EXPECT_TRUE(exit_deadline_passed(f.state)) << "Twitch's part ends 3 s after the request";
  f.fake.clock.advance(1h);
  // An hour past the end the time left is zero, never negative.
  EXPECT_EQ(exit_time_left(f.state), 0ms);
}

}  // namespace
}  // namespace zt::app
