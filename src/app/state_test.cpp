#include "app/state.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"
#include "app/tray_menu.hpp"
#include "codec/json/writer.hpp"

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

TEST(LogRing, LineTextIsEscapedAndAClockBefore1970GivesZero) {
  AppFixture f;
  f.fake.clock.set_unix_ms(-1);
  log_line(f.state, "error", "say \"hi\"\n");
  EXPECT_EQ(f.emitted("log").back(), R"({"ts":0,"kind":"error","text":"say \"hi\"\n"})");
  f.state.log.with([](const std::deque<LogEntry>& ring) {
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring.front(), (LogEntry{"say \"hi\"\n", 0, "error"}));
  });
}

TEST(Statuses, EachGoesToItsOwnSlotAndEventWithAnEmptyDetailKept) {
  AppFixture f;
  set_status(f.state, "online", "");
  set_twitch_status(f.state, "retry", "in 4 s");
  EXPECT_EQ(f.state.status.copy(), (StatusInfo{"online", ""}));
  EXPECT_EQ(f.state.twitch_status.copy(), (StatusInfo{"retry", "in 4 s"}));
  EXPECT_EQ(f.emitted("status"), std::vector<std::string>{R"({"state":"online","detail":""})"});
  EXPECT_EQ(f.emitted("twitch-status"), std::vector<std::string>{R"({"state":"retry","detail":"in 4 s"})"});
}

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
  ASSERT_EQ(bridge->events.size(), 1u);
  EXPECT_EQ(bridge->events[0], (std::pair<std::string, std::string>{"donation", "\"x\""}));
}

TEST(SaveAndPublish, SavesTellsThePageAndSetsTheMarks) {
  AppFixture f;
  auto items = build_tray(f.state);
  ASSERT_TRUE(items);
  f.state.tray.set(*items);
  auto copy = f.settings.change([](records::Config& c) {
    c.paused = true;
    return true;
  });
  ASSERT_TRUE(copy);
  save_and_publish_config(f.state, *copy);
  EXPECT_EQ(f.saved_paused(), true);
  ASSERT_EQ(f.emitted("config").size(), 1u);
  EXPECT_NE(f.emitted("config")[0].find(R"("paused":true)"), std::string::npos);
  EXPECT_FALSE(f.tray.item("donations").checked);
  EXPECT_TRUE(f.log_texts().empty());
}

TEST(SaveAndPublish, AFailedSaveIsLoggedAndTheRestStillHappens) {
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

}  // namespace
}  // namespace zt::app
