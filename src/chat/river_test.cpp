// The chat river: its frames and holds on the fake clock, then the link and the text check against
// an independent bridge (tests/peers/corvel_peer.py on python3-aiohttp) found through a keyring
// sealed with the real sealer.
#include "chat/river.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "../../tests/peers/peer_process.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

// The id, actions and blocked text are pasted in raw, so actions must be a whole JSON array and
// nothing is escaped. With the defaults the frame judges a message without acting on it.
std::string chat_frame(std::string_view id, std::string_view actions = "[]", std::string_view blocked = "") {
  return R"({"event":"chat","data":{"verdict":{"blocked":")" + std::string(blocked) +
         R"("},"message":{"id":")" + std::string(id) + R"("},"actions":)" + std::string(actions) + "}}";
}
// Takes the inside of the data object without its braces, for example "ok":false, so a test can
// leave out whichever fields it likes.
std::string mod_action(std::string_view fields) {
  return R"({"event":"mod_action","data":{)" + std::string(fields) + "}}";
}

// What the river holds: "m1:removed", "m3:judged", "user u4".
std::vector<std::string> held(RiverState& state) {
  // In the peer tests the link thread fills these maps while the test reads them, so the lock is
  // held for the whole copy.
  std::lock_guard lock(state.mutex);
  std::vector<std::string> out;
  for (const auto& [id, verdict] : state.verdicts)
    out.push_back(id + (verdict.removed ? ":removed" : ":judged"));
  for (const auto& [id, at] : state.marked) out.push_back("user " + id);
  // Sorting makes the result independent of the maps' own order, so it can be compared with a
  // fixed list.
  std::ranges::sort(out);
  return out;
}

// In order: a dry run and a failed action leave nothing; a real delete removes m1; a ban with an
// empty msg_id marks only u9. The m3 frame deletes m2, yet only m3 is held, as judged, even with a
// blocked text. The m4 timeout removes m4 and marks u4. Empty ids hold nothing, and neither does
// m5, which is not its frame's own message. A warning leaves m6 judged and u6 unmarked. The last
// three are another event, broken text and an array, and are ignored.
const std::vector<std::string> kFrames = {
    mod_action(R"("ok":true,"dry_run":true,"kind":"delete","msg_id":"d1")"),
    mod_action(R"("ok":false,"kind":"delete","msg_id":"d2")"),
    mod_action(R"("ok":true,"kind":"delete","msg_id":"m1")"),
    mod_action(R"("ok":true,"kind":"ban","msg_id":"","user_id":"u9")"),
    chat_frame("m3", R"([{"kind":"delete","message_id":"m2"}])", "spam"),
    chat_frame("m4", R"([{"kind":"timeout","message_id":"m4","user_id":"u4"}])"),
    chat_frame("", R"([{"kind":"delete","message_id":""},{"kind":"ban","message_id":"m5","user_id":""}])"),
    chat_frame("m6", R"([{"kind":"warn","message_id":"m6","user_id":"u6"}])"),
    R"({"event":"other","data":{"message":{"id":"x"}}})",
    "not json",
    R"(["chat"])",
};
// Kept in the sorted order that held returns. The peer test expects the same list after sending
// kFrames over a real link, so a frame added above needs its result here for both tests.
const std::vector<std::string> kHeldAfterFrames = {"m1:removed", "m3:judged", "m4:removed",
                                                   "m6:judged",  "user u4",   "user u9"};

TEST(RiverFrames, WhatEachFrameMarks) {
  platform::fake::FakeClock clock;
  RiverState state(clock);
  for (const std::string& frame : kFrames) river_frame(state, frame);
  EXPECT_EQ(held(state), kHeldAfterFrames);
  // A later judged record leaves a removal as it is.
  river_frame(state, chat_frame("m1"));
  // The frame for m1 carries no actions, so on its own it would store "m1:judged"; the unchanged
  // list shows the removal won.
  EXPECT_EQ(held(state), kHeldAfterFrames);
  // Only "mod_action" and "chat" frames wake the waiters.
  const std::uint64_t changes = state.changes;
  river_frame(state, R"({"event":"other"})");
  river_frame(state, "{");
  EXPECT_EQ(state.changes, changes);
  // A failed action marks nothing but still raises the counter by one, so waiters wake on the kind
  // of frame and not on whether it changed a verdict.
  river_frame(state, mod_action(R"("ok":false)"));
  EXPECT_EQ(state.changes, changes + 1);
}

// Two limits meet here: the size that starts a pruning and the age that decides what goes. 2000
// verdicts are stored at 0 s and 1999 at 100 s, then two more at 180 s, to cross the size limit
// when the first group is exactly 180 s old.
TEST(RiverFrames, PruningAboveFourThousandTakesWhatIsThreeMinutesOld) {
  platform::fake::FakeClock clock;
  RiverState state(clock);
  for (int i = 0; i < 2000; ++i) river_frame(state, chat_frame("old" + std::to_string(i)));
  // User marks have no size of their own in this test; u-old is here to show that a pruning set
  // off by the verdicts also clears old marks.
  river_frame(state, mod_action(R"("ok":true,"kind":"ban","user_id":"u-old")"));
  clock.advance(100s);
  for (int i = 0; i < 1999; ++i) river_frame(state, chat_frame("new" + std::to_string(i)));
  river_frame(state, mod_action(R"("ok":true,"kind":"ban","user_id":"u-new")"));
  // 100 s + 80 s puts the old group at exactly 180 s, so this also fixes that the age limit
  // includes its edge. The new group is only 80 s old.
  clock.advance(80s);
  EXPECT_EQ(state.verdicts.size(), 3999u);
  river_frame(state, chat_frame("new1999"));  // the 4000th: nothing pruned yet
  EXPECT_EQ(state.verdicts.size(), 4000u);
  river_frame(state, chat_frame("last"));  // the 4001st
  // 4001 less the 2000 old ones leaves 2001: the 1999 from 100 s, new1999 and last.
  EXPECT_EQ(state.verdicts.size(), 2001u);
  EXPECT_FALSE(state.verdicts.contains("old0"));
  EXPECT_TRUE(state.verdicts.contains("new0"));
  EXPECT_FALSE(state.marked.contains("u-old"));
  EXPECT_TRUE(state.marked.contains("u-new"));
}

// The accepted ports run from 1 to 65535 and the key must be a string, though it may be empty.
// 70000 matters because cutting it to 16 bits would give 4464, which looks like a good port.
TEST(RiverEndpoint, PortAndKey) {
  const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
      {R"({"port":8765,"key":"k"})", 8765},
      {R"({"port":1,"key":""})", 1},
      {R"({"port":65535,"key":"k"})", 65535},
      {R"({"port":0,"key":"k"})", std::nullopt},
      {R"({"port":70000,"key":"k"})", std::nullopt},
      {R"({"port":-1,"key":"k"})", std::nullopt},
      {R"({"port":80.5,"key":"k"})", std::nullopt},
      {R"({"port":"80","key":"k"})", std::nullopt},
      {R"({"port":80,"key":5})", std::nullopt},
      {R"({"port":80})", std::nullopt},
      {R"([80,"k"])", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    auto value = json::parse_json(text);
    // Each text is valid JSON, so a missing endpoint below comes from river_endpoint and not from
    // the parser.
    ASSERT_TRUE(value);
    const auto endpoint = river_endpoint(*value);
    EXPECT_EQ(endpoint ? std::optional<std::uint16_t>(endpoint->port) : std::nullopt, port) << text;
  }
}

// river_allows on the fake clock, the link's frames applied by the test.
class RiverHold : public ::testing::Test {
 protected:
  // Without a link river_allows answers true at once, so no test here could see a hold unless the
  // state claims to be linked.
  void SetUp() override {
    std::lock_guard lock(state_.mutex);
    state_.linked = true;
  }
  // The start time is read on the calling thread, before the new one runs, so a later advance of
  // the clock cannot move the deadline. The strings are copied into the task because it outlives
  // this call.
  std::future<bool> ask(std::string id, std::string user, platform::Duration hold = 300ms) {
    const auto now = clock_.now();
    // With std::launch::async the question runs on its own thread. A deferred task would start
    // only at get(), and the test would find nobody waiting on the clock.
    return std::async(std::launch::async, [this, id, user, now, hold] {
      return river_allows(state_, id, user, now, now + hold);
    });
  }
  // A zero wait polls the future, so a hold that is still open does not block the test.
  static bool ready(std::future<bool>& answer) { return answer.wait_for(0s) == std::future_status::ready; }

  // Declared before state_, which is built from it; members are constructed in the order they are
  // declared.
  platform::fake::FakeClock clock_;
  RiverState state_{clock_};
};

TEST_F(RiverHold, AStoredVerdictDecidesAtOnce) {
  river_frame(state_, chat_frame("ok1"));
  river_frame(state_, mod_action(R"("ok":true,"kind":"delete","msg_id":"gone1")"));
  const auto now = clock_.now();
  // These calls run on the test's own thread and nobody advances the clock, so an answer that
  // needed the hold would never come back.
  EXPECT_TRUE(river_allows(state_, "ok1", "u", now, now + 300ms));
  EXPECT_FALSE(river_allows(state_, "gone1", "u", now, now + 300ms));
  // An empty id, or no link: at once, true.
  EXPECT_TRUE(river_allows(state_, "", "u", now, now + 300ms));
  {
    std::lock_guard lock(state_.mutex);
    state_.linked = false;
  }
  // No verdict exists for this id, so only the missing link can explain an answer without a wait.
  EXPECT_TRUE(river_allows(state_, "unknown", "u", now, now + 300ms));
}

TEST_F(RiverHold, AMarkCountsOnlyForMessagesBeforeIt) {
  const auto sent = clock_.now();
  clock_.advance(2s);
  river_frame(state_, mod_action(R"("ok":true,"kind":"timeout","user_id":"u1")"));
  river_frame(state_, chat_frame("m-before"));
  // Marked 2 s after the message: refused, even with a verdict that kept the message.
  EXPECT_FALSE(river_allows(state_, "m-before", "u1", sent, sent + 300ms));
  // The mark is looked at before the shortcut for an empty id, which would otherwise have let this
  // message through.
  EXPECT_FALSE(river_allows(state_, "", "u1", sent, sent + 300ms));
  // A message 2 s after the mark is not refused by it.
  clock_.advance(2s);
  // The mark was set at 2 s and this message is sent at 4 s, so the same user is heard again
  // without the mark being taken away.
  river_frame(state_, chat_frame("m-after"));
  EXPECT_TRUE(river_allows(state_, "m-after", "u1", clock_.now(), clock_.now() + 300ms));
}

TEST_F(RiverHold, WithoutAWordTheHoldEndsExactlyAtItsTime) {
  auto answer = ask("m1", "u1");
  // The clock moves only once the asking thread is waiting on it, so the checks below look at a
  // real hold and not at a thread that has yet to start.
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(299ms);
  // At 299 of 300 ms the thread must be found waiting again; otherwise an unready answer could
  // just mean a slow thread.
  ASSERT_TRUE(clock_.await_waiting(1));
  EXPECT_FALSE(ready(answer));
  // A frame about something else wakes it, and it waits on.
  river_frame(state_, chat_frame("other"));
  ASSERT_TRUE(clock_.await_waiting(1));
  EXPECT_FALSE(ready(answer));
  // 299 ms + 1 ms reaches the deadline exactly, and silence lets the message through.
  clock_.advance(1ms);
  EXPECT_TRUE(answer.get());
}

TEST_F(RiverHold, AVerdictOrALinkDropDuringTheHoldEndsIt) {
  auto removed = ask("m1", "u1");
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(100ms);
  ASSERT_TRUE(clock_.await_waiting(1));
  // At 100 ms of 300 the deadline is still away, so the refusal can only come from this frame.
  river_frame(state_, mod_action(R"("ok":true,"kind":"delete","msg_id":"m1")"));
  EXPECT_FALSE(removed.get());

  auto kept = ask("m2", "u2");
  ASSERT_TRUE(clock_.await_waiting(1));
  // The clock stands still from here on, so a judged frame alone has to end the hold, this time
  // with a yes.
  river_frame(state_, chat_frame("m2"));
  EXPECT_TRUE(kept.get());

  auto dropped = ask("m3", "u3");
  ASSERT_TRUE(clock_.await_waiting(1));
  {
    // Plays the link's end by hand: the flag and the counter change together under the lock, and
    // the notify follows, so a woken waiter finds both already set.
    std::lock_guard lock(state_.mutex);
    state_.linked = false;
    ++state_.changes;
  }
  state_.wake.notify_all();
  EXPECT_TRUE(dropped.get());
}

// The program's end lets a waiting phrase go at once, and nothing waits after it.
TEST_F(RiverHold, ClosingTheWaitsEndsAHoldAndEveryLaterOne) {
  auto waiting = ask("m1", "u1", 3s);
  ASSERT_TRUE(clock_.await_waiting(1));
  // The clock is never advanced in this test, so the 3 s hold can end only through this call.
  river_close_waits(state_);
  EXPECT_TRUE(waiting.get());
  const auto now = clock_.now();
  // The state is still linked and m2 has no verdict, which would normally start a hold; the answer
  // at once comes from the closed waits.
  EXPECT_TRUE(river_allows(state_, "m2", "u2", now, now + 3s));
}

// The link and the text check against the bridge peer.
class RiverPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusal texts in the text check are looked up in these catalogues, so they are set
    // before a test body runs.
    config::testing::use_app_catalogues();
    ASSERT_FALSE(peer_.value("PORT").empty()) << "the bridge peer did not start";
    auto random = platform::SodiumRandom::create();
    ASSERT_TRUE(random);
    random_ = std::move(*random);
    // The sealer is built on *random_ and the keyring on *sealer_, so each is stored in its member
    // before the next is made.
    auto sealer = platform::SodiumSealer::create(dir_.path() / ".seal-key", *random_);
    ASSERT_TRUE(sealer);
    sealer_ = std::move(*sealer);
    keyring_.emplace(dir_.path(), clock_, *sealer_);
    // Only built here, not started: some tests publish an entry before the link thread starts,
    // others after.
    river_ = std::make_unique<River>(state_);
  }
  // The river goes while its keyring, clock and peer are still alive. It is also declared last, so
  // the member order would give the same.
  void TearDown() override { river_.reset(); }

  // Writes the entry. The file's time is what the link looks at: two writes within one tick of the
  // file system's clock are made to differ, as two publications seconds apart would.
  void publish(const std::string& json_text) {
    auto value = json::parse_json(json_text);
    ASSERT_TRUE(value);
    // Read before the update, so a write that leaves the same time can be noticed and pushed 1 ms
    // ahead.
    const auto before = keyring::keyring_modified_time(*keyring_);
    ASSERT_TRUE(keyring::keyring_update(*keyring_, kRiverEntry, *value));
    if (keyring::keyring_modified_time(*keyring_) == before) {
      std::filesystem::last_write_time(keyring_->file(),
                                       std::filesystem::last_write_time(keyring_->file()) + 1ms);
    }
  }
  // The key goes into the JSON unescaped, so it has to be plain text without quotes or
  // backslashes.
  void publish(std::uint16_t port, const std::string& key) {
    publish(R"({"key":")" + key + R"(","port":)" + std::to_string(port) + "}");
  }
  std::uint16_t port(testing::PeerProcess& peer) const {
    return static_cast<std::uint16_t>(std::stoi(peer.value("PORT")));
  }
  // One 5 s turn of the link thread, which is waiting for it.
  void turn() {
    // Waiting first matters: a clock moved before the thread sleeps would not count towards its
    // turn. The second wait lets the thread finish the turn and sleep again before the caller
    // checks anything.
    ASSERT_TRUE(clock_.await_waiting(1));
    clock_.advance(5s);
    ASSERT_TRUE(clock_.await_waiting(1));
  }
  // Real-time waits for what the link thread does on its own.
  bool eventually(const std::function<bool()>& done) {
    // The deadline uses the real clock because socket work does not follow the fake one. Fifteen
    // seconds only bounds a failure; a condition that holds returns within about 2 ms.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool linked() { return river_connected(*state_); }
  void send(testing::PeerProcess& peer, const std::string& frame) { peer.send_line("send " + frame); }
  // Draining first takes in what the peer has already printed, so the count is the latest one. It
  // is empty until the peer has reported a connection.
  std::string conns(testing::PeerProcess& peer) {
    peer.drain();
    return peer.value("CONNS");
  }

  platform::fake::FakeClock clock_;
  platform::fake::TempDir dir_;
  std::unique_ptr<platform::SodiumRandom> random_;
  std::unique_ptr<platform::SodiumSealer> sealer_;
  std::optional<keyring::Keyring> keyring_;
  // "secret" is the key this peer accepts: publishing another one makes it report AUTH as bad.
  testing::PeerProcess peer_{
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/corvel_peer.py", "secret"}, "PORT"};
  // Kept apart from the river, so a test can replace the river with one that has other options
  // over the same state.
  std::shared_ptr<RiverState> state_ = new_river_state(clock_);
  std::unique_ptr<River> river_;
};

TEST_F(RiverPeerTest, NoUsableEntryMeansNoAttempt) {
  river_->spawn_river_thread(*keyring_);
  // The first turn runs with no entry in the keyring at all, a case the list below does not cover.
  turn();
  const std::string p = std::to_string(port(peer_));
  // The last entry carries the peer's real port with a number as its key, so an attempt made in
  // spite of the bad key would show up as a connection.
  const std::vector<std::string> entries = {
      R"({"key":"secret"})", R"({"port":0,"key":"secret"})", R"({"port":70000,"key":"secret"})",
      R"({"port":-1,"key":"secret"})", R"({"port":)" + p + R"(,"key":7})"};
  for (const std::string& entry : entries) {
    publish(entry);
    turn();
    EXPECT_EQ(conns(peer_), "") << entry;
    EXPECT_FALSE(linked());
  }
  publish(port(peer_), "secret");
  // Not turn(): once linked, the thread reads the socket in real time and does not come back to
  // wait on the fake clock.
  clock_.advance(5s);
  EXPECT_TRUE(peer_.wait_value("LINKED", "1"));
}

TEST_F(RiverPeerTest, TheHandshakeAndTheFramesOverTheLink) {
  publish(port(peer_), "secret");
  river_->spawn_river_thread(*keyring_);
  ASSERT_TRUE(peer_.wait_value("LINKED", "1"));
  EXPECT_EQ(peer_.value("AUTH"), "ok");
  EXPECT_EQ(
      peer_.value("HEADERS"),
      R"(["Host", "Authorization", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"])");
  // The peer can report the link before the river has set its own flag, so this side is waited for
  // as well.
  ASSERT_TRUE(eventually([&] { return linked(); }));
  for (const std::string& frame : kFrames) send(peer_, frame);
  // Frames arrive in order, so once "end" is held the ones before it have been handled, including
  // those that leave no trace.
  send(peer_, chat_frame("end"));
  ASSERT_TRUE(eventually([&] { return held(*state_).size() == kHeldAfterFrames.size() + 1; }));
  std::vector<std::string> expected = kHeldAfterFrames;
  // "end:judged" sorts ahead of "m1:removed", so it goes to the front.
  expected.insert(expected.begin(), "end:judged");
  EXPECT_EQ(held(*state_), expected);

  // A verdict 100 ms into a 300 ms hold ends it; a drop during a hold lets the message through.
  const auto now = clock_.now();
  auto removed =
      std::async(std::launch::async, [&] { return river_allows(*state_, "h1", "u", now, now + 300ms); });
  ASSERT_TRUE(clock_.await_waiting(1));  // the hold: the link reads in real time
  clock_.advance(100ms);
  send(peer_, mod_action(R"("ok":true,"kind":"delete","msg_id":"h1")"));
  EXPECT_FALSE(removed.get());
  // It uses the same start as the first hold, and the clock is already 100 ms on, so 200 ms of
  // this hold remain. The clock does not move again before the drop, so the drop is what ends it.
  auto through =
      std::async(std::launch::async, [&] { return river_allows(*state_, "h2", "u", now, now + 300ms); });
  ASSERT_TRUE(clock_.await_waiting(1));
  peer_.send_line("drop");
  EXPECT_TRUE(through.get());
  EXPECT_FALSE(linked());
  // The next attempt comes on the next turn.
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(5s);
  EXPECT_TRUE(peer_.wait_value("LINKED", "2"));
}

// The read limit is 60 s in the program; shown here with a short one.
TEST_F(RiverPeerTest, AQuietLinkAndAClosedOneEnd) {
  // Replaces the river from SetUp, whose thread was never started, so just one link runs over this
  // state.
  river_ = std::make_unique<River>(state_, RiverOptions{.read_limit = 500ms});
  publish(port(peer_), "secret");
  river_->spawn_river_thread(*keyring_);
  ASSERT_TRUE(peer_.wait_value("LINKED", "1"));
  ASSERT_TRUE(peer_.wait_value("CLOSED", "1"));  // nothing came for 500 ms
  ASSERT_TRUE(eventually([&] { return !linked(); }));
  // After the link ends the thread goes back to waiting for its next turn, and only then does
  // moving the clock bring the second attempt.
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(5s);
  ASSERT_TRUE(peer_.wait_value("LINKED", "2"));
  peer_.send_line("close");
  ASSERT_TRUE(peer_.wait_value("CLOSED", "2"));
  ASSERT_TRUE(eventually([&] { return !linked(); }));
}

TEST_F(RiverPeerTest, FailuresBackOffToAMinuteAndANewPortIsTriedAtOnce) {
  publish(port(peer_), "wrong");
  river_->spawn_river_thread(*keyring_);
  ASSERT_TRUE(peer_.wait_value("CONNS", "1"));
  EXPECT_EQ(peer_.value("AUTH"), "bad");
  // Attempts (fake seconds): 0, then 10, 30, 70, 130, 190 (10, 20, 40, 60, 60 apart).
  std::vector<int> attempts = {0};
  // The first attempt has already been counted above, so a change from "1" marks the next one.
  std::size_t seen = 1;
  for (int second = 5; second <= 190; second += 5) {
    turn();
    // The peer reports a running total, so a value other than the one seen means this turn made an
    // attempt, and its fake second is noted.
    if (conns(peer_) != std::to_string(seen)) {
      ++seen;
      attempts.push_back(second);
    }
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 10, 30, 70, 130, 190}));
  EXPECT_FALSE(linked());
  // The bridge comes back on another port: tried on the next turn, not a minute later.
  testing::PeerProcess restarted{
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/corvel_peer.py", "fresh"}, "PORT"};
  // The last failure was at 190 s, so the back-off alone would wait until 250 s. The changed entry
  // is tried at 195 s.
  publish(port(restarted), "fresh");
  clock_.advance(5s);
  EXPECT_TRUE(restarted.wait_value("LINKED", "1"));
  EXPECT_EQ(restarted.value("AUTH"), "ok");
  ASSERT_TRUE(eventually([&] { return linked(); }));
  // The second peer is a local and ends before TearDown runs, so the link to it is closed here
  // first.
  river_.reset();
}

TEST_F(RiverPeerTest, TheTextCheck) {
  // The language is shared by the whole program: Russian makes the default refusal text
  // recognisable, and the last line of the test sets English again.
  i18n::i18n_set_lang(i18n::Lang::ru);
  // Before the start task has run: no request at all.
  publish(port(peer_), "secret");
  EXPECT_EQ(river_->river_ask("before"), std::nullopt);
  river_->spawn_river_thread(*keyring_);
  ASSERT_TRUE(peer_.wait_value("LINKED", "1"));
  // The link is up by now, so a request sent by the early question would have been printed; an
  // empty CALL shows it never left.
  peer_.drain();
  EXPECT_EQ(peer_.value("CALL"), "");

  struct Case {
    // The HTTP status, a space and the body, handed to the peer as they are.
    std::string answer;
    // What river_ask should return: a reason when the text is refused, nullopt when there is no
    // refusal, which includes answers that cannot be used.
    std::optional<std::string> refusal;
  };
  // A refusal needs the outer ok to be true and the inner ok to be the boolean false; "false" as a
  // string is not enough. A string reason is passed on even when empty, while a missing or numeric
  // one gives the translated default. The 500 case shows the body counts whatever the status.
  const Case cases[] = {
      {R"(200 {"ok":true,"result":{"ok":true}})", std::nullopt},
      {R"(200 {"ok":true,"result":{"ok":false,"reason":"spam link"}})", "spam link"},
      {R"(200 {"ok":true,"result":{"ok":false,"reason":""}})", ""},
      {R"(200 {"ok":true,"result":{"ok":false}})", i18n::i18n_translate(i18n::Lang::ru, "river.filtered")},
      {R"(200 {"ok":true,"result":{"ok":false,"reason":3}})",
       i18n::i18n_translate(i18n::Lang::ru, "river.filtered")},
      {R"(500 {"ok":true,"result":{"ok":false,"reason":"busy"}})", "busy"},
      {R"(200 {"ok":false,"result":{"ok":false,"reason":"x"}})", std::nullopt},
      {R"(200 {"result":{"ok":false,"reason":"x"}})", std::nullopt},
      {R"(200 {"ok":true,"result":{"ok":"false"}})", std::nullopt},
      {R"(200 {"ok":true})", std::nullopt},
      {"200 not json", std::nullopt},
  };
  int answers = 0;
  for (const Case& c : cases) {
    peer_.send_line("answer " + c.answer);
    // The peer confirms each new answer by its count. Asking before that could get the previous
    // case's answer.
    ASSERT_TRUE(peer_.wait_value("ANSWERS", std::to_string(++answers)));
    EXPECT_EQ(river_->river_ask("Песня — Канал"), c.refusal) << c.answer;
  }
  EXPECT_TRUE(peer_.wait_value(
      "CALL",
      R"({"args": {"text": "\u041f\u0435\u0441\u043d\u044f \u2014 \u041a\u0430\u043d\u0430\u043b"}, "tool": "check_text"})"));
  EXPECT_EQ(peer_.value("CALLAUTH"), "ok");

  // The entry is read on every call: a bridge that went away gives none, at once.
  publish(1, "secret");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(river_->river_ask("x"), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3500ms);
  i18n::i18n_set_lang(i18n::Lang::en);
}

}  // namespace
}  // namespace zt::chat
