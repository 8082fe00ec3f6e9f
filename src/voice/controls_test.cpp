/*
 * Tests the voice controls against a real settings store in a temporary folder and a real speech
 * queue that nobody reads from. Each test calls a control, then looks at four traces: the stored
 * setting, the copies published, the feed lines and the queue with its skip generation. The save
 * callback writes config.json before it records the copy, so a published entry also means a
 * successful save. The feed lines compared are the English texts of the app's catalogues.
 */
#include "voice/controls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {
namespace {

// Members are built in the order written: `queue_` and `store_` need the clock, folder and sealer
// above them, and `voice_` refers to the store, queue and learning.
class VoiceControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }

  // A config.json that was never written reads as an empty string, so a search in it simply finds
  // nothing.
  std::string config_json() const {
    std::ifstream in(dir_.path() / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool muted() const {
    return store_.read([](const records::Config& c) { return c.tts.muted; });
  }
  // Counts exact matches of the text and ignores the kind it was logged under.
  std::size_t lines(std::string_view text) const {
    return static_cast<std::size_t>(
        std::ranges::count_if(log_, [&](const auto& l) { return l.second == text; }));
  }
  // Puts two phrases in the queue so that a later length of 0 proves it was cleared.
  void queue_two() {
    records::Config settings;
    tts_enqueue(queue_, settings, "a", "aidar", "a", nullptr);
    tts_enqueue(queue_, settings, "b", "aidar", "b", nullptr);
  }

  platform::fake::FakeClock clock_;
  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  std::vector<std::pair<std::string, std::string>> log_;
  TtsQueue queue_{clock_, dir_.path() / "tts",
                  [this](std::string_view kind, std::string text) {
                    log_.emplace_back(std::string(kind), std::move(text));
                  },
                  [] { return std::string("tok"); }};
  LearningCommand learning_;
  std::vector<records::Config> published_;
  // Does the work of the real callback in miniature. The assertion needs a function returning
  // void, which this lambda is.
  VoiceControls voice_{store_, queue_, learning_, [this](const config::PendingSave& copy) {
                         ASSERT_TRUE(store_.save(copy));
                         published_.push_back(copy.settings);
                       }};
};

TEST_F(VoiceControlsTest, MuteSavesAndPublishesOnceWithWhoAskedAndClearsTheQueue) {
  // The panel, the tray, the hotkey, the assistant and a chat moderator each name themselves.
  for (const std::string& by :
       {i18n::tr("control.by_panel"), i18n::tr("control.by_tray"), i18n::tr("control.by_hotkey"),
        std::string("ZAV Assistant"), std::string("ModMila")}) {
    SCOPED_TRACE(by);
    published_.clear();
    log_.clear();
    // The voice is unmuted at the start of each round, because the round before ended by unmuting;
    // that is what lets the first mute count as a change.
    queue_two();
    const std::uint64_t generation = queue_.skip_generation.load();
    apply_voice_mute(voice_, true, by);
    // The second call finds the value already set, so the counts below must stay at one.
    apply_voice_mute(voice_, true, by);
    EXPECT_TRUE(muted());
    ASSERT_EQ(published_.size(), 1u);
    EXPECT_TRUE(published_[0].tts.muted);
    EXPECT_NE(config_json().find(R"("muted": true)"), std::string::npos);
    EXPECT_EQ(lines("Voice off (" + by + ")"), 1u);
    EXPECT_EQ(tts_queue_len(queue_), 0u);
    // The generation grows when the phrase being read is to stop, so muting must raise it as well
    // as empty the queue.
    EXPECT_GT(queue_.skip_generation.load(), generation);

    // Unmuting queues nothing again and keeps the generation.
    const std::uint64_t after_mute = queue_.skip_generation.load();
    apply_voice_mute(voice_, false, by);
    apply_voice_mute(voice_, false, by);
    EXPECT_EQ(published_.size(), 2u);
    EXPECT_EQ(lines("Voice on (" + by + ")"), 1u);
    // Unmuting has nothing to stop; a higher generation here would cut off a phrase for no reason.
    EXPECT_EQ(queue_.skip_generation.load(), after_mute);
    EXPECT_EQ(tts_queue_len(queue_), 0u);
  }
}

TEST_F(VoiceControlsTest, ChatControlWordsFromTheBroadcasterAndModeratorsOnly) {
  records::Config settings;
  const ChatAuthor moderator{"ModMila", false, true};
  const ChatAuthor broadcaster{"Streamer", true, false};
  const ChatAuthor viewer{"Viewer", false, false};
  // The cases share one store and run in order, so `muted_after` depends on the rows before as
  // well as on the row itself.
  struct Case {
    std::string name;
    ChatAuthor author;
    std::string text;
    bool taken;
    bool muted_after;
  };
  // The mute flag starts false and goes true, true, true, then false for the rest. A row can be
  // taken without changing anything: the second "!ttsoff" is swallowed as a command though the
  // voice is already off.
  const Case cases[] = {
      {"capitals and more words", moderator, "!TTSOFF more words", true, true},
      {"already muted: nothing", moderator, "!ttsoff", true, true},
      {"a viewer's is ordinary chat", viewer, "!ttson", false, true},
      {"leading blanks do not matter", broadcaster, "   !ttson please", true, false},
      {"only the first word counts", moderator, "please !ttsoff", false, false},
      {"no word at all", moderator, "   ", false, false},
      {"a longer word is not the command", moderator, "!ttsoffx", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(voice_chat_control(voice_, settings, c.author, c.text), c.taken);
    EXPECT_EQ(muted(), c.muted_after);
  }
  // Only the first and the fourth case change the flag, hence two published copies from seven
  // messages.
  EXPECT_EQ(published_.size(), 2u);
  EXPECT_EQ(lines("Voice off (ModMila)"), 1u);
  EXPECT_EQ(lines("Voice on (Streamer)"), 1u);

  const std::uint64_t generation = queue_.skip_generation.load();
  EXPECT_TRUE(voice_chat_control(voice_, settings, moderator, "!Skip"));
  // Exactly one more: a skip stops the current phrase once, and "!Skip" matches despite the
  // capital.
  EXPECT_EQ(queue_.skip_generation.load(), generation + 1);
  EXPECT_EQ(lines("ModMila skipped the phrase"), 1u);

  // `settings` is the test's own copy handed to the call, so this switches the control words off
  // without touching the store.
  settings.tts.chat_control = false;
  EXPECT_FALSE(voice_chat_control(voice_, settings, broadcaster, "!ttsoff"));
  EXPECT_FALSE(muted());
}

TEST_F(VoiceControlsTest, AnEmptySkipWordNeverMatches) {
  records::Config settings;
  // After trimming, this skip word is empty. The messages "", " " and "  " have an empty first
  // word too, so they would match if empty words were compared.
  settings.tts.cmd_skip = "  ";
  settings.tts.cmd_on = " !on ";
  const ChatAuthor moderator{"M", false, true};
  for (const char* text : {"", " ", "!skip", "  "})
    EXPECT_FALSE(voice_chat_control(voice_, settings, moderator, text));
  // A new queue starts at generation 0, so 0 means that no skip happened.
  EXPECT_EQ(queue_.skip_generation.load(), 0u);
  // A command word is trimmed before the comparison.
  EXPECT_TRUE(voice_chat_control(voice_, settings, moderator, "!ON"));
}

TEST_F(VoiceControlsTest, TheNextRewardTeachesTheWaitingCommand) {
  // The new command lands at index 1 behind the default one, which lets the test check that only
  // the armed command takes the reward.
  store_
      .change([](records::Config& c) {
        c.tts.commands.push_back(records::TtsCommand{.id = "t-two", .trigger = "!two"});
      })
      .reset();
  // Without an armed command a reward changes nothing.
  voice_learn_reward(voice_, "reward-0", "Viewer");
  EXPECT_TRUE(published_.empty());

  learn_reward_start(voice_, "t-two");
  voice_learn_reward(voice_, "", "Viewer");  // no reward id: still waiting
  // `peek` looks without disarming, unlike `take`.
  EXPECT_TRUE(learning_.peek());
  voice_learn_reward(voice_, "reward-42", "Viewer");
  // The call before arming and the one with an empty reward id published nothing, so this is the
  // first copy.
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].tts.commands.at(1).reward, "reward-42");
  EXPECT_EQ(published_[0].tts.commands.at(0).reward, "");
  EXPECT_NE(config_json().find("reward-42"), std::string::npos);
  EXPECT_EQ(lines("Reward linked, example from Viewer"), 1u);
  EXPECT_FALSE(learning_.peek());

  // An empty id cancels the learning.
  learn_reward_start(voice_, "t-main");
  learn_reward_start(voice_, "");
  voice_learn_reward(voice_, "reward-7", "Viewer");
  EXPECT_EQ(published_.size(), 1u);

  // A command removed meanwhile: the settings stay, the save and the line still happen.
  learn_reward_start(voice_, "t-deleted");
  voice_learn_reward(voice_, "reward-8", "Other");
  ASSERT_EQ(published_.size(), 2u);
  EXPECT_EQ(published_[1].tts.commands, published_[0].tts.commands);
  EXPECT_EQ(lines("Reward linked, example from Other"), 1u);
}

TEST_F(VoiceControlsTest, TheVoiceTestIsQueuedEvenWhileMuted) {
  // The mute comes first because it empties the queue; afterwards it would remove the two test
  // phrases.
  apply_voice_mute(voice_, true, "panel");
  tts_test_phrase(voice_, "check one two", "baya");
  tts_test_phrase(voice_, "default voice", "");
  ASSERT_EQ(tts_queue_len(queue_), 2u);
  // Phrases are taken in the order they were queued, so the first is the one with a named speaker.
  auto first = queue_.take();
  auto second = queue_.take();
  EXPECT_EQ(first->line, "voice test: check one two");
  EXPECT_EQ(first->speaker, "baya");
  EXPECT_EQ(first->token, "tok");
  // The voice test has no chat message behind it, so there is no check to ask before it is spoken.
  EXPECT_FALSE(first->river);
  EXPECT_EQ(second->speaker, "aidar");
}

// U+3000 and U+00A0 are white space outside ASCII, so a byte-wise blank test would fail the second
// line. The Cyrillic word must come back whole.
TEST(FirstWord, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(first_word("  !tts hello"), "!tts");
  EXPECT_EQ(first_word("\u3000!ttsoff\u00a0x"), "!ttsoff");
  EXPECT_EQ(first_word("\t\n"), "");
  EXPECT_EQ(first_word("слово"), "слово");
}

}  // namespace
}  // namespace zt::voice
