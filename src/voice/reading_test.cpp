/*
 * Tests how chat messages and donations become phrases on the voice queue, from the text filter to
 * the river check that may still refuse a queued phrase. The shared fixture joins a settings
 * store, the queue and the voice controls to a fake clock, and runs each reading on the calling
 * thread unless a test swaps in worker threads. A test sends a message, takes the queued phrases
 * off and compares them and the feed lines with what it expects. Cooldowns, drop windows and river
 * holds move only when the fake clock is advanced, while waits for other threads use real time
 * with a deadline. The last fixture adds a river link to a separate peer process.
 */
#include "voice/reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "../../tests/peers/peer_process.hpp"
#include "chat/river.hpp"
#include "core/start_thread.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {
namespace {

using namespace std::chrono_literals;

// The settings change as the test goes on, so the checks after the table depend on the lines just
// before them.
TEST(PrepareTtsText, FiltersAsTheStreamerSet) {
  config::testing::use_app_catalogues();
  records::Config settings;
  // A blank entry must not ban each text that has a space. The other entry is matched without its
  // outer spaces, in either case and inside a longer word, so "оченьплохое" is refused.
  settings.tts.banned_words = {"  ", " Плохо "};
  settings.tts.max_chars = 200;
  struct Case {
    std::string text;
    std::optional<std::string> read;
  };
  // A word goes as a link when it has a scheme, starts with www in either case, or has a path
  // after the dot: "a.b/c" goes and "a.b" stays. Runs of one character are cut to three, counted
  // in letters and not bytes, so seven Cyrillic letters leave three. A text that was only a link
  // leaves nothing to read.
  const Case cases[] = {
      {"ПРИВЕТ www.x.ru Мир", "ПРИВЕТ Мир"},
      {"see http://a.b and a.b/c or WWW.X but a.b stays", "see and or but a.b stays"},
      {"soooooo good!!!!!", "sooo good!!!"},
      {"ааааааа", "ааа"},
      {"это оченьплохое слово", std::nullopt},
      {"   ", std::nullopt},
      {"http://only.link", std::nullopt},
      {"  spaced \t out  ", "spaced out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(prepare_tts_text(settings, c.text), c.read);
  }
  settings.tts.max_chars = 3;  // at least 10
  // A limit of 3 is raised to 10. The 14 letters are cut to 10 characters, which take 20 bytes in
  // UTF-8, so a cut by bytes would give another result.
  EXPECT_EQ(prepare_tts_text(settings, "абвгдеёжзийклм"), "абвгдеёжзи");
  // The tenth character is the space, and it is trimmed after the cut, which leaves nine.
  EXPECT_EQ(prepare_tts_text(settings, "123456789 abc"), "123456789");
  settings.tts.skip_links = false;
  settings.tts.max_chars = 100;
  EXPECT_EQ(prepare_tts_text(settings, "www.x.ru"), "www.x.ru");
  // A megabyte of input must still give a plain answer: blanks count as nothing to read, and one
  // repeated letter shrinks to three.
  EXPECT_FALSE(prepare_tts_text(settings, std::string(1 << 20, ' ')));
  EXPECT_EQ(prepare_tts_text(settings, std::string(1 << 20, 'x')), "xxx");
}

// Members are built in the order they are declared, and later ones hold references to earlier
// ones, so a new member belongs after what it uses.
class VoiceStepsTest : public ::testing::Test {
 protected:
  // Opens the first default command to everyone, so that a test needs no follower look-up unless
  // it asks for one.
  void SetUp() override {
    config::testing::use_app_catalogues();
    store_
        .change([](records::Config& c) {
          c.tts.enabled = true;
          c.tts.commands[0].who = records::Who{.everyone = true};
        })
        .reset();
  }
  void set(const std::function<void(records::Config&)>& change) { store_.change(change).reset(); }
  // The phrases queued so far, taken off the queue.
  std::vector<TtsItem> queued() {
    // Each call empties the queue, so a later count covers only what was said since. take() is
    // called only while something is queued, because its result is used unchecked.
    std::vector<TtsItem> items;
    while (tts_queue_len(queue_) > 0) items.push_back(*queue_.take());
    return items;
  }
  // With the fixture's own spawn the reading has ended when this returns, so a test can look at
  // the queue and the feed lines straight away. With worker threads it has to wait first.
  void say(const chat::ChatMessage& message) { voice_steps(reading_, message, clock_.now()); }
  // The user is the same unless a test names another, so messages sent one after the other share a
  // cooldown key.
  static chat::ChatMessage from(std::string text, std::string user = "u1") {
    return chat::ChatMessage{
        .id = "m", .user_id = user, .login = "viewer", .name = "Viewer", .text = std::move(text)};
  }

  platform::fake::FakeClock clock_;
  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  // Written by the reading workers too; the tests read it once those are stopped or waiting.
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  // Feed lines are kept as "kind: text", the form the tests compare with.
  TtsQueue queue_{clock_, dir_.path(),
                  [this](std::string_view kind, std::string text) {
                    std::lock_guard lock(lines_mutex_);
                    lines_.push_back(std::string(kind) + ": " + text);
                  },
                  [] { return std::string("tok"); }};
  LearningCommand learning_;
  VoiceControls controls_{store_, queue_, learning_,
                          [this](const config::PendingSave& copy) { (void)store_.save(copy); }};
  chat::FollowerCache follower_cache_;
  chat::AudienceServices audience_{clock_, follower_cache_, {}, {}, store_};
  VoiceCooldowns cooldowns_;
  // Declared last, so it is destroyed first: its workers are joined while the queue, the controls
  // and the lines they write to still exist.
  ReadingServices reading_{controls_, audience_, cooldowns_, {}, [](std::function<void()> run) { run(); }};
};

TEST_F(VoiceStepsTest, TheTriggerAndTheRewardDecideWhatIsRead) {
  struct Case {
    std::string text;
    std::string reward_id;
    std::optional<std::string> spoken;
  };
  // The trigger counts in either case, but only at the very start and as a whole word. A trigger
  // with nothing after it reads nothing, and a message that carries a reward id is not taken by a
  // trigger command.
  const Case cases[] = {
      {"!TTS word", "", "Viewer says: word"},
      {"!tts", "", std::nullopt},
      {"!ttsx word", "", std::nullopt},
      {" !tts word", "", std::nullopt},
      {"!tts   two  words ", "", "Viewer says: two words"},
      {"!tts with reward", "r-1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases share one viewer and the clock stands still, so an earlier reading would otherwise
    // block the next case.
    cooldowns_.last.clear();
    chat::ChatMessage message = from(c.text);
    message.reward_id = c.reward_id;
    say(message);
    auto items = queued();
    ASSERT_EQ(items.size(), c.spoken ? 1u : 0u);
    if (c.spoken) {
      EXPECT_EQ(items[0].text, *c.spoken);
      EXPECT_EQ(items[0].speaker, "aidar");
      // The check is attached even though no river is set; it then has nothing to ask.
      EXPECT_TRUE(items[0].river);
    }
  }

  // A reward command reads the whole text; an empty trigger reads what does not start with "!".
  set([](records::Config& c) {
    // Without the name the spoken text is the bare message, while the feed line still names the
    // viewer. Both commands have no cooldown, so one viewer can send the four messages below in a
    // row.
    c.tts.say_name = false;
    c.tts.commands = {
        records::TtsCommand{.id = "r",
                            .trigger = "!x",
                            .reward = "r-1",
                            .speaker = "baya",
                            .who = {.everyone = true},
                            .cooldown_s = 0},
        records::TtsCommand{.id = "any", .trigger = " ", .who = {.everyone = true}, .cooldown_s = 0}};
  });
  chat::ChatMessage redeemed = from("!x the whole text");
  redeemed.reward_id = "r-1";
  say(redeemed);
  say(from("plain words"));
  say(from("!command"));
  chat::ChatMessage other_reward = from("other reward");
  other_reward.reward_id = "r-2";
  // The reward matches no command, and the empty trigger does not take a message with a reward
  // either, so two of the four messages are read.
  say(other_reward);
  auto items = queued();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "!x the whole text");
  EXPECT_EQ(items[0].speaker, "baya");
  EXPECT_EQ(items[0].line, "Viewer: !x the whole text");
  EXPECT_EQ(items[1].text, "plain words");
}

// The readings run on their workers; a worker that cannot be made drops only its message.
TEST_F(VoiceStepsTest, AReadingThreadThatCannotStartDropsOnlyItsMessage) {
  const std::system_error no_thread(EAGAIN, std::generic_category(), "thread");
  // An empty spawn sends the readings to the worker threads instead of the calling thread.
  reading_.spawn = {};
  reading_.threads = std::make_unique<ReadingThreads>();
  // Only the next thread start fails, so the first message meets the failure and the two after it
  // get their workers.
  failing_thread_starts = 1;
  say(from("!tts first", "u1"));
  say(from("!tts second", "u2"));
  say(from("!tts third", "u3"));
  // Readings still waiting at the stop are dropped, so the two are let finish first.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (tts_queue_len(queue_) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  // Joins the workers, after which the feed lines can be read without their lock.
  reading_.threads->stop();
  EXPECT_EQ(reading_.threads->kept(), 0u);
  std::vector<std::string> spoken;
  for (const TtsItem& item : queued()) spoken.push_back(item.text);
  std::ranges::sort(spoken);  // the two readings ran side by side
  EXPECT_EQ(spoken, (std::vector<std::string>{"Viewer says: second", "Viewer says: third"}));
  EXPECT_EQ(
      std::ranges::count(
          lines_, "error: " + i18n::tr("voice.no_thread", {{"name", "Viewer"}, {"error", no_thread.what()}})),
      1);
  // Once stopped, nothing more is read.
  say(from("!tts late", "u4"));
  EXPECT_EQ(tts_queue_len(queue_), 0u);
}

// A raid of read-aloud messages while Twitch's follower list never answers: a few readings wait on
// it, a few more are queued, the rest are dropped and told in one line; the stop lets the waiting go.
TEST_F(VoiceStepsTest, AFloodAgainstAStalledLookUpUsesAFewWorkers) {
  set([](records::Config& c) {
    c.tts.commands[0].who = records::Who{.followers = true};
    // With no Twitch sign-in the look-up ends before the request is made, and no worker would ever
    // stall.
    c.twitch_auth.access = "tok";
    c.twitch_auth.broadcaster_id = "42";
  });
  reading_.spawn = {};
  reading_.threads = std::make_unique<ReadingThreads>();
  std::mutex asked_mutex;
  std::condition_variable asked_changed;
  std::size_t asked = 0;
  // Stands in for a follower list that never answers. Waiting gives the mutex up, so the other
  // workers can get in and be counted. Nothing signals the condition at the stop, hence the short
  // timed waits that look at the flag again.
  audience_.followers_request = [&, stopped = reading_.threads->stopped_check()](
                                    records::Auth&,
                                    const std::string&) -> std::expected<json::Value, std::string> {
    std::unique_lock lock(asked_mutex);
    ++asked;
    asked_changed.notify_all();
    while (!stopped()) asked_changed.wait_for(lock, 5ms);
    return std::unexpected(std::string("stopped"));
  };
  // Linux lists one entry per thread of the process in this directory.
  const auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const std::size_t before = threads();
  // Each message has its own user, so the cooldown refuses none of them and the pool's limits
  // alone decide.
  for (int i = 0; i < 500; ++i) say(from("!tts hello " + std::to_string(i), "u" + std::to_string(i)));
  {
    std::unique_lock lock(asked_mutex);
    ASSERT_TRUE(asked_changed.wait_for(lock, 30s, [&] { return asked == kReadingWorkers; }));
  }
  EXPECT_EQ(reading_.threads->kept(), kReadingWorkers);
  // The one thread more waits for the drops' window.
  EXPECT_LE(threads(), before + kReadingWorkers + 1);
  {
    std::lock_guard lock(lines_mutex_);
    EXPECT_TRUE(lines_.empty());
  }
  // The drops are one line with their count, once their window is over; the workers may not have
  // taken their first message off the queue before it filled.
  ASSERT_TRUE(clock_.await_waiting(1));
  // Time moves only once the tally is waiting on the clock, so that this step covers its whole
  // window.
  clock_.advance(chat::kDropWindow);
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::vector<std::string> lines;
  while (lines.empty() && std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(lines_mutex_);
      lines = lines_;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(lines.size(), 1u);
  bool counted = false;
  // If the four workers each took a message before the queue filled, 36 are kept and 500 - 4 - 32
  // = 464 dropped. If none had yet, only the 32 queued are kept and 468 dropped. Any count between
  // is right too.
  for (std::size_t dropped = 500 - kReadingWorkers - kReadingQueued; dropped <= 500 - kReadingQueued;
       ++dropped)
    counted = counted || lines[0] == "skip: " + i18n::tr("voice.dropped", {{"count", dropped}});
  EXPECT_TRUE(counted) << lines[0];
  // Lets the stalled look-ups end and joins the workers while the mutex and counter they use by
  // reference still exist.
  reading_.threads->stop();
  EXPECT_EQ(reading_.threads->kept(), 0u);
  EXPECT_TRUE(queued().empty());
}

// A raid of 500 readings against a voice queue that is full: the refusals are one tally with the
// readings the pool had no room for, one line per window with the count, so the feed keeps its
// donation lines. A donation's own reading is still told at once.
TEST_F(VoiceStepsTest, ARaidAgainstAFullVoiceQueueIsOneLinePerWindow) {
  set([](records::Config& c) { c.tts.max_queue = 5; });
  // A copy taken under the lock, because the tally writes its line from another thread.
  const auto lines = [&] {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  };
  // Gives back what is there when the deadline passes, so the caller has to check the size before
  // it indexes.
  const auto wait_lines = [&](std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (lines().size() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return lines();
  };
  // Readings run on this thread here, so it is the voice queue that refuses: five fit and 495 do
  // not.
  for (int i = 0; i < 500; ++i) say(from("!tts raid " + std::to_string(i), "u" + std::to_string(i)));
  // The streamed part is evaluated only when the check fails, and then there is a first line to
  // show.
  EXPECT_TRUE(lines().empty()) << lines().size() << " lines, the first: " << lines().front();
  records::Config settings = store_.snapshot();
  settings.tts.donation_min = 1;
  // The queue is still full, so the donation is refused too, but its line comes at once, ahead of
  // the tally's.
  speak_donation(controls_, settings, "Donor", 100, "thanks");
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(chat::kDropWindow);
  const std::vector<std::string> first = wait_lines(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "skip: " + i18n::tr("voice.queue_full"));
  EXPECT_EQ(first[1], "skip: " + i18n::tr("voice.dropped", {{"count", 495}}));
  // The next window counts anew.
  for (int i = 0; i < 40; ++i) say(from("!tts more " + std::to_string(i), "v" + std::to_string(i)));
  // Nothing was taken off the queue, so the 40 are refused as well, and they stay untold until
  // their own window ends.
  EXPECT_EQ(lines().size(), 2u);
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(chat::kDropWindow);
  const std::vector<std::string> second = wait_lines(3);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[2], "skip: " + i18n::tr("voice.dropped", {{"count", 40}}));
  EXPECT_EQ(queued().size(), 5u);
}

TEST_F(VoiceStepsTest, BlockedMutedDisabledAndTheCooldown) {
  set([](records::Config& c) { c.tts.blocked_users = {"VIEWER"}; });
  // The blocked name is written in capitals and still matches the viewer.
  say(from("!tts blocked"));
  EXPECT_TRUE(queued().empty());
  set([](records::Config& c) {
    c.tts.blocked_users.clear();
    c.tts.muted = true;
  });
  say(from("!tts muted"));
  EXPECT_TRUE(queued().empty());
  set([](records::Config& c) {
    c.tts.muted = false;
    c.tts.commands[0].cooldown_s = 30;
  });
  // The blocked and the muted message came at this same instant, so neither may have used up the
  // viewer's turn.
  say(from("!tts one"));
  clock_.advance(29s);
  say(from("!tts two"));
  clock_.advance(1s);
  // Exactly 30 s after "one" the next is read. The refused "two" at 29 s must not start the
  // cooldown again, or this one would be refused as well.
  say(from("!tts three"));
  auto items = queued();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].text, "Viewer says: three");
  // A refusal by the cooldown leaves no line in the feed.
  EXPECT_TRUE(
      std::ranges::none_of(lines_, [](const std::string& l) { return l.find("two") != std::string::npos; }));

  // The streamer has no cooldown: two messages at the same instant are both read, and no entry is
  // kept under the command id and user id.
  chat::ChatMessage streamer = from("!tts again", "b");
  streamer.broadcaster = true;
  say(streamer);
  say(streamer);
  EXPECT_EQ(queued().size(), 2u);
  EXPECT_FALSE(cooldowns_.last.contains("t-main:b"));

  set([](records::Config& c) { c.tts.commands[0].cooldown_s = 0; });
  // The entry left by "three" has to go first, so that the check shows a cooldown of 0 records
  // nothing.
  cooldowns_.last.clear();
  say(from("!tts free"));
  EXPECT_TRUE(cooldowns_.last.empty());
  set([](records::Config& c) { c.tts.enabled = false; });
  say(from("!tts off"));
  EXPECT_EQ(queued().size(), 1u);
}

// A command for followers only: a look-up that cannot be made or that fails reads nothing and says
// why in the feed, and keeps nothing in the follower cache.
TEST_F(VoiceStepsTest, AFollowerLookUpThatFailsReadsNothingAndSaysWhy) {
  set([](records::Config& c) { c.tts.commands[0].who = records::Who{.followers = true}; });
  // No Twitch sign-in is set yet, so the reason told is the missing sign-in and not a failed
  // request.
  say(from("!tts who am i"));
  EXPECT_TRUE(queued().empty());
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(lines_.back(),
            "error: " + i18n::tr("voice.follow_failed", {{"error", i18n::tr("voice.need_twitch")}}));

  set([](records::Config& c) {
    c.twitch_auth = records::Auth{.access = "a", .refresh = "r", .broadcaster_id = "42", .login = "streamer"};
  });
  int asked = 0;
  audience_.followers_request = [&](records::Auth&,
                                    const std::string&) -> std::expected<json::Value, std::string> {
    ++asked;
    return std::unexpected(i18n::tr("twitch.timeout"));
  };
  // The same viewer tries again at once and still gets a look-up, so the earlier failure was not
  // remembered as an answer.
  say(from("!tts who am i"));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(lines_.back(),
            "error: " + i18n::tr("voice.follow_failed", {{"error", i18n::tr("twitch.timeout")}}));
  // A failure kept here would shut a real follower out of later messages.
  EXPECT_TRUE(follower_cache_.entries.empty());
}

TEST_F(VoiceStepsTest, AFilteredMessageSaysSoAndTheRiverHoldsAtMost3s) {
  set([](records::Config& c) { c.tts.banned_words = {"bad"}; });
  say(from("!tts so bad"));
  EXPECT_EQ(lines_.back(), "skip: Voice: Viewer's message filtered");

  std::optional<platform::MonotonicTime> asked_until;
  // Notes how long the river would be given, then refuses the phrase.
  reading_.river_allows = [&](const std::string&, const std::string&, platform::MonotonicTime,
                              platform::MonotonicTime until) {
    asked_until = until;
    return false;
  };
  set([](records::Config& c) { c.tts.river_wait_ms = 60000; });
  cooldowns_.last.clear();  // the filtered message used up the viewer's turn
  const auto received = clock_.now();
  say(from("!tts held"));
  auto items = queued();
  // The phrase is queued although the river will refuse it: the river is asked only when the
  // phrase's own check runs.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].river());
  // The wait of 60000 ms is cut to 3000, counted from when the message was received. The time is
  // known only because the check above has run.
  EXPECT_EQ(*asked_until - received, 3000ms);
  EXPECT_EQ(lines_.back(), "skip: " + i18n::tr("voice.river_removed", {{"name", "Viewer"}}));
}

// What a viewer writes is read and shown without what could ring, steer the feed or turn it round;
// a banned word cannot hide behind such a character either.
TEST_F(VoiceStepsTest, ControlAndBidiCharactersAreNeitherReadNorShown) {
  set([](records::Config& c) { c.tts.banned_words = {"bad"}; });
  struct Case {
    std::string text;
    std::optional<std::string> read;
  };
  // Such characters vanish without leaving a gap, but a tab or line break still parts two words.
  // What follows an escape character stays as plain text. The last literal is split because
  // "\x07a" would be read as one longer hex escape; once cleaned it spells the banned word.
  const Case cases[] = {
      {"!tts ding\x07 dong", "ding dong"},
      {"!tts \x1b[2Jcleared\x01", "[2Jcleared"},
      {"!tts evil \u202elive\u202c end", "evil live end"},
      {"!tts \u2066isolated\u2069 \u0085\u009bnext", "isolated next"},
      {"!tts tab\tand\nline", "tab and line"},
      {"!tts b\x07"
       "a\u202ed",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cooldowns_.last.clear();
    chat::ChatMessage message = from(c.text);
    // The name is cleaned as well, both where it is spoken and in the feed line.
    message.name = "Vi\u202eewer\x1b";
    say(message);
    auto items = queued();
    ASSERT_EQ(items.size(), c.read ? 1u : 0u);
    if (!c.read) {
      EXPECT_EQ(lines_.back(), "skip: Voice: Viewer's message filtered");
      continue;
    }
    EXPECT_EQ(items[0].text, "Viewer says: " + *c.read);
    EXPECT_EQ(items[0].line, "Viewer: " + *c.read);
  }
  records::Config settings = store_.snapshot();
  settings.tts.donation_min = 1;
  // Donations go through the same cleaning, for the donor's name and for the text.
  speak_donation(controls_, settings, "\u202eAnn", 5, "thanks\x07\u2067!");
  auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Ann donated: thanks!");
  EXPECT_EQ(items[0].line, "donation Ann: thanks!");
}

TEST_F(VoiceStepsTest, DonationsFromTheMinimumUp) {
  // A donation is judged by the settings handed in, so changing this copy is enough and the store
  // stays as it is.
  records::Config settings = store_.snapshot();
  settings.tts.donation_min = 100;
  // Exactly the minimum is enough and 99.99 is not. A donor without a name is read as anonymous,
  // and a blank text is not read however large the amount.
  speak_donation(controls_, settings, "Ann", 100, "thanks");
  speak_donation(controls_, settings, "", 500, "from nobody");
  speak_donation(controls_, settings, "Bob", 99.99, "too little");
  speak_donation(controls_, settings, "Bob", 500, "   ");
  settings.tts.donation_min = 0;
  speak_donation(controls_, settings, "Bob", 500, "min zero reads none");
  auto items = queued();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "Ann donated: thanks");
  EXPECT_EQ(items[0].line, "donation Ann: thanks");
  // A donation is no chat message, so it carries no river check.
  EXPECT_FALSE(items[0].river);
  EXPECT_EQ(items[1].text, i18n::tr("common.anonymous") + " donated: from nobody");
}

TEST(ExpireEntries, RemovesWhatIsThatOldOrOlder) {
  platform::fake::FakeClock clock;
  const auto now = clock.now();
  std::map<std::string, platform::MonotonicTime, std::less<>> entries{
      {"old", now - 30s}, {"young", now - 29s}, {"future", now + 5s}};
  // At exactly 30 s an entry goes, at 29 s it stays. One from the future counts as 0 s old and
  // stays.
  expire_entries_older_than(entries, now, 30);
  EXPECT_FALSE(entries.contains("old"));
  EXPECT_TRUE(entries.contains("young"));
  EXPECT_TRUE(entries.contains("future"));
  // With a limit of 0 even an age of 0 s is old enough, so the future entry goes too.
  expire_entries_older_than(entries, now, 0);
  EXPECT_TRUE(entries.empty());
}

// The river hold against the bridge peer (tests/peers/corvel_peer.py): the link up, the river's
// verdicts decide what is read.
class RiverHoldTest : public VoiceStepsTest {
 protected:
  // Puts the real river check where the base fixture left none. The link is not up yet; a test
  // that needs it calls link().
  void SetUp() override {
    VoiceStepsTest::SetUp();
    ASSERT_FALSE(peer_.value("PORT").empty()) << "the bridge peer did not start";
    reading_.river_allows = [this](const std::string& id, const std::string& user_id,
                                   platform::MonotonicTime received, platform::MonotonicTime until) {
      return chat::river_allows(*river_state_, id, user_id, received, until);
    };
  }
  // Ends the river while the keyring, its state and the clock are still there.
  void TearDown() override { river_.reset(); }
  void link() {
    json::Value entry = json::Value::object();
    entry.set("port", std::stoi(peer_.value("PORT")));
    // Has to be the key the peer was started with.
    entry.set("key", "secret");
    ASSERT_TRUE(keyring::keyring_update(keyring_, chat::kRiverEntry, entry));
    river_->spawn_river_thread(keyring_);
    ASSERT_TRUE(peer_.wait_value("LINKED", "1"));
    // The peer may report the link before this side has noted it, so both ends are waited for.
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!chat::river_connected(*river_state_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(chat::river_connected(*river_state_));
  }
  // The phrase queued for `text`, with its river check about to run.
  TtsItem held(const std::string& text, std::string id) {
    chat::ChatMessage message = from(text);
    message.id = std::move(id);
    cooldowns_.last.clear();
    say(message);
    auto items = queued();
    EXPECT_EQ(items.size(), 1u);
    // An empty item keeps a failed count from reading past the end of the list.
    return items.empty() ? TtsItem{} : items[0];
  }

  testing::PeerProcess peer_{
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/corvel_peer.py", "secret"}, "PORT"};
  keyring::Keyring keyring_{dir_.path() / "zav", clock_, sealer_};
  std::shared_ptr<chat::RiverState> river_state_ = chat::new_river_state(clock_);
  std::unique_ptr<chat::River> river_ = std::make_unique<chat::River>(river_state_);
};

TEST_F(RiverHoldTest, ADeleteDuringTheHoldDropsThePhrase) {
  link();
  TtsItem item = held("!tts gone soon", "m-1");
  ASSERT_TRUE(item.river);
  // The check blocks until there is a verdict, so it runs on a thread of its own while this one
  // moves the clock and speaks for the peer.
  auto allowed = std::async(std::launch::async, [&] { return item.river(); });
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(100ms);
  // The id is that of the held message. The clock does not move again after this, so it is the
  // delete that ends the hold.
  peer_.send_line(R"(send {"event":"mod_action","data":{"ok":true,"kind":"delete","msg_id":"m-1"}})");
  EXPECT_FALSE(allowed.get());
  EXPECT_EQ(lines_.back(), "skip: " + i18n::tr("voice.river_removed", {{"name", "Viewer"}}));
}

TEST_F(RiverHoldTest, ALongRiverWaitHoldsAtMostThreeSeconds) {
  set([](records::Config& c) { c.tts.river_wait_ms = 60000; });
  link();
  TtsItem item = held("!tts waiting", "m-2");
  auto allowed = std::async(std::launch::async, [&] { return item.river(); });
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(2999ms);
  // The hold wakes at 2999 ms, finds time left and waits again. Only once it is back on the clock
  // does the next line show that it is still holding.
  ASSERT_TRUE(clock_.await_waiting(1));
  EXPECT_EQ(allowed.wait_for(0s), std::future_status::timeout);
  clock_.advance(1ms);
  // The last millisecond makes 3000. With no delete received, the end of the hold means the phrase
  // may be read.
  EXPECT_TRUE(allowed.get());
}

TEST_F(RiverHoldTest, WithoutALinkThePhraseIsReadAtOnce) {
  TtsItem item = held("!tts right away", "m-3");
  // The clock is never moved here, so a hold would not return. The peer has seen no connection
  // either.
  EXPECT_TRUE(item.river());
  EXPECT_EQ(peer_.value("CONNS"), "");
}

}  // namespace
}  // namespace zt::voice
