/*
 * Exercises the choice between hub and IRC, and the paths of messages, redemptions and watch
 * streaks, with fakes around the real class. A test stores its settings through the fixture's
 * make, calls choose_chat_source, then plays the hub itself: it passes events to
 * chat_event_dispatch with the generation the start_hub seam recorded. The other seams only record
 * what they were given, under one mutex, because IRC loop threads call some of them while the test
 * reads. Anything make copies has to be set before it is called.
 */
#include "chat/sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

// The sources over a recording hub seam; IRC points at a port nobody listens on, so a wanted IRC
// loop only says "connecting" and waits on the fake clock.
class ChatSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }
  // Destroying the sources joins the IRC loops, whose callbacks use the fixture's mutex and lists,
  // so it happens while those still exist.
  void TearDown() override { sources_.reset(); }

  // Stores the settings first and builds the sources over them; nothing runs until the test calls
  // choose_chat_source.
  void make(const std::function<void(records::Config&)>& change) {
    store_
        .change([&](records::Config& c) {
          // Music alone can make chat wanted, since its song replies are on by default. It is
          // turned off before the test's own change runs, so a test can turn it back on.
          c.music.enabled = false;
          change(c);
        })
        .reset();
    ChatServices services{.clock = clock_, .config = store_};
    services.set_twitch_status = [this](std::string_view state, std::string_view detail) {
      // Statuses also come from the IRC loop threads, hence the lock here and in the readers
      // below.
      std::lock_guard lock(mutex_);
      statuses_.push_back(std::string(state) + "|" + std::string(detail));
    };
    services.log = [this](std::string_view, std::string text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(text));
    };
    // Read from the fixture at each call, so a test may change the token after make as well.
    services.maker_token = [this] { return token_; };
    services.chat_consumer = [this](ChatMessage m) {
      std::lock_guard lock(mutex_);
      consumed_.push_back(m.id);
    };
    services.roulette_showcase = [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      showcased_.push_back(text);
    };
    services.handle_redemption = [this](const json::Value&) { ++redemptions_; };
    services.restart_points = [this] { ++points_restarts_; };
    services.request_poll = [this] { ++polls_; };
    // No hub thread starts: true only claims that one did. The recorded generation is what a test
    // needs for its events to be accepted.
    services.start_hub = [this](const std::string& id, std::uint64_t generation) {
      hubs_.emplace_back(id, generation);
      return true;
    };
    services.irc.url = "wss://127.0.0.1:1";
    services.irc.connect_timeout = std::chrono::milliseconds(500);
    // Copied here, so a test that wants its own thread maker sets it before calling make.
    services.make_thread = make_thread_;
    sources_ = std::make_unique<ChatSources>(std::move(services));
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::size_t lines(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(lines_, text));
  }
  // A streamer reading their own channel: " Streamer " with its spaces trimmed and its letters
  // lowered matches the login, which is what lets the hub carry the chat.
  static void signed_in(records::Config& c) {
    c.twitch_auth.login = "Streamer";
    c.twitch_auth.broadcaster_id = "b-1";
    c.tts.enabled = true;
    c.tts.channel = " Streamer ";
  }

  platform::fake::FakeClock clock_;
  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;
  // The store is built from the directory and the sealer, so both are declared before it.
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  std::string token_ = "tok";
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<std::string> lines_;
  std::vector<std::string> consumed_;
  std::vector<std::string> showcased_;
  std::atomic<int> redemptions_{0};
  std::atomic<int> points_restarts_{0};
  std::atomic<int> polls_{0};
  std::vector<std::pair<std::string, std::uint64_t>> hubs_;
  ThreadMaker make_thread_;
  // Declared last because it refers to the clock and the store above.
  std::unique_ptr<ChatSources> sources_;
};

// The threads of this process, and its memory mappings (each thread never joined keeps its stack).
std::size_t task_count() {
  // Linux lists one directory per live thread here, so the number of entries is the number of
  // threads.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}
std::size_t mapping_count() {
  std::ifstream maps("/proc/self/maps");
  // The kernel writes one line per mapping, so counting line ends counts mappings.
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n'));
}
template <typename Condition>
bool eventually(Condition condition) {
  // Up to 400 tries 50 ms apart, about 20 s of real time rather than the fake clock's. It returns
  // at the first success, so only a failing test waits that long.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

TEST_F(ChatSourcesTest, NothingNeedsChatSoNothingRunsAndNothingIsSaid) {
  make([](records::Config&) {});
  sources_->choose_chat_source(true);
  EXPECT_EQ(sources_->chat_via(), ChatVia::none);
  EXPECT_FALSE(sources_->irc_channel());
  EXPECT_TRUE(hubs_.empty());
  EXPECT_TRUE(statuses().empty());
}

TEST_F(ChatSourcesTest, WithoutATokenChatComesByIrcWithoutAChatViaLine) {
  // With no token the hub is not started, although the settings name the streamer's own channel
  // and its id.
  token_ = "";
  make(signed_in);
  sources_->choose_chat_source(true);
  EXPECT_EQ(sources_->chat_via(), ChatVia::irc);
  EXPECT_EQ(sources_->irc_channel(), "streamer");
  EXPECT_TRUE(hubs_.empty());
  EXPECT_EQ(lines(i18n::tr("sources.chat_via", {{"via", i18n::tr("sources.irc")}})), 0u);
}

TEST_F(ChatSourcesTest, TheHubTakesOverTheOwnChannelOnceOnline) {
  make(signed_in);
  sources_->choose_chat_source(true);
  ASSERT_EQ(hubs_.size(), 1u);
  EXPECT_EQ(hubs_[0].first, "b-1");
  EXPECT_EQ(sources_->chat_via(), ChatVia::irc);  // until the hub streams
  const std::uint64_t generation = hubs_[0].second;
  sources_->chat_event_dispatch(generation, HubOnline{});
  EXPECT_EQ(sources_->chat_via(), ChatVia::hub);
  EXPECT_FALSE(sources_->irc_channel());
  const std::string hub = i18n::tr("sources.hub");
  // The last status can be relied on only because a replaced IRC loop shows none once its
  // generation is raised.
  EXPECT_EQ(statuses().back(), "online|" + hub);
  EXPECT_EQ(lines(i18n::tr("sources.chat_via", {{"via", hub}})), 1u);
  EXPECT_EQ(sources_->chat_source_label(), std::nullopt);  // no points wanted

  // Events of an old hub do nothing.
  sources_->chat_event_dispatch(generation - 1, HubDirect{"old"});
  EXPECT_EQ(sources_->chat_via(), ChatVia::hub);
  // A Direct brings IRC back.
  sources_->chat_event_dispatch(generation, HubDirect{std::nullopt});
  EXPECT_EQ(sources_->chat_via(), ChatVia::irc);
  EXPECT_EQ(sources_->irc_channel(), "streamer");
}

TEST_F(ChatSourcesTest, AStreakRuleKeepsIrcBesideTheHubAndPointsFollowTheHub) {
  make([](records::Config& c) {
    signed_in(c);
    // Watch streaks arrive as IRC events, so a command that asks for a minimum streak needs IRC
    // even while the hub carries the chat.
    c.tts.commands[0].who.min_streak = 3;
    c.music.enabled = true;
    c.music.points.on = true;
  });
  sources_->choose_chat_source(true);
  sources_->chat_event_dispatch(hubs_.at(0).second, HubOnline{});
  EXPECT_EQ(sources_->chat_via(), ChatVia::hub);
  EXPECT_EQ(sources_->irc_channel(), "streamer");
  EXPECT_EQ(sources_->chat_source_label(), i18n::tr("sources.hub"));
  // Redemptions moved to the hub once, so their intake restarts once.
  EXPECT_EQ(points_restarts_.load(), 1);
}

TEST_F(ChatSourcesTest, AnotherChannelAlwaysComesByIrcAndHubChatIsDropped) {
  make([](records::Config& c) {
    signed_in(c);
    // The name is lowered but keeps its "#", as the expected "#someoneelse" shows.
    c.tts.channel = "#SomeoneElse";
    c.music.enabled = true;
    c.music.points.on = true;
  });
  sources_->choose_chat_source(true);
  ASSERT_EQ(hubs_.size(), 1u);  // for the channel points
  sources_->chat_event_dispatch(hubs_[0].second, HubOnline{});
  EXPECT_EQ(sources_->chat_via(), ChatVia::irc);
  EXPECT_EQ(sources_->irc_channel(), "#someoneelse");
  auto event = json::Value::object();
  event.set("message_id", "m1");
  // This id has not been seen before, so the message is dropped for its road and not as a repeat.
  // The redemption below carries the same data and still gets through.
  sources_->chat_event_dispatch(hubs_[0].second, HubNotification{"channel.chat.message", event});
  EXPECT_TRUE(consumed_.empty());
  sources_->chat_event_dispatch(
      hubs_[0].second, HubNotification{"channel.channel_points_custom_reward_redemption.add", event});
  EXPECT_EQ(redemptions_.load(), 1);
  // A gap means redemptions may have been lost on the relay, so the poll is asked to run at once.
  sources_->chat_event_dispatch(hubs_[0].second, HubGap{});
  EXPECT_EQ(polls_.load(), 1);
}

TEST_F(ChatSourcesTest, TheServersReasonIsLoggedOncePerTextAndAgainAfterOnline) {
  make(signed_in);
  sources_->choose_chat_source(true);
  const std::uint64_t generation = hubs_.at(0).second;
  const std::string says = i18n::tr("sources.server_says", {{"reason", "busy"}});
  // The second "busy" equals the remembered reason and adds no line. HubOnline forgets the reason,
  // so the third "busy" is logged again, which makes two lines.
  sources_->chat_event_dispatch(generation, HubDirect{"busy"});
  sources_->chat_event_dispatch(generation, HubDirect{"busy"});
  EXPECT_EQ(lines(says), 1u);
  sources_->chat_event_dispatch(generation, HubOnline{});
  sources_->chat_event_dispatch(generation, HubDirect{"busy"});
  EXPECT_EQ(lines(says), 2u);
}

TEST_F(ChatSourcesTest, ARepeatedMessageReachesTheConsumerOnce) {
  make(signed_in);
  ChatMessage message{.id = "same", .text = "!tts hi"};
  sources_->handle_chat_message(message);
  sources_->handle_chat_message(message);
  // An empty id cannot identify a repeat, so both of these pass: four calls give one "same" and
  // two empty ids.
  message.id = "";
  sources_->handle_chat_message(message);
  sources_->handle_chat_message(message);
  EXPECT_EQ(consumed_, (std::vector<std::string>{"same", "", ""}));
  // Three and not four: the repeat is dropped before the roulette too, not just before the
  // consumer.
  EXPECT_EQ(showcased_.size(), 3u);
}

TEST_F(ChatSourcesTest, AWatchStreakIsStoredAndLogged) {
  make(signed_in);
  // An entry for viewer 7 already exists, so the first event below has to overwrite it, while the
  // one for viewer 8 has to add a new one.
  store_.change([](records::Config& c) { c.streaks["7"] = records::Streak{"Ann", 10, 1}; }).reset();
  sources_->on_irc_event(WatchStreak{"7", "Ann", 3});
  sources_->on_irc_event(WatchStreak{"8", "", 1});
  const auto streaks = store_.read([](const records::Config& c) { return c.streaks; });
  EXPECT_EQ(streaks.at("7").value, 3u);
  // The clock counts milliseconds and the streak is stored in whole seconds.
  EXPECT_EQ(streaks.at("7").at, static_cast<std::uint64_t>(platform::fake::FakeClock::kDefaultUnixMs / 1000));
  EXPECT_EQ(streaks.at("8").name, "");
  EXPECT_EQ(lines(i18n::tr("chat.streak", {{"name", "Ann"}, {"count", 3}})), 1u);
  EXPECT_EQ(lines(i18n::tr("chat.streak", {{"name", ""}, {"count", 1}})), 1u);
}

// A relay that goes up and down all evening restarts IRC each time: the loops it replaces are
// joined, so neither threads nor their stacks pile up.
TEST_F(ChatSourcesTest, ThreeHundredIrcRestartsKeepTheThreadsFlat) {
  token_ = "";
  make(signed_in);
  sources_->choose_chat_source(true);
  // The baseline is taken with one loop already kept, so it includes the single loop that should
  // remain after the restarts.
  ASSERT_TRUE(eventually([&] { return sources_->irc_threads_kept() == 1; }));
  const std::size_t tasks = task_count();
  const std::size_t mappings = mapping_count();
  for (int i = 0; i < 300; ++i) sources_->choose_chat_source(true);
  // Every replaced loop ends on its own, however loaded the machine...
  EXPECT_TRUE(eventually([&] { return task_count() <= tasks; })) << task_count() << " > " << tasks;
  // A thread that ended but was not joined leaves the task list yet keeps its stack mapped, so the
  // task count alone would miss it. Three hundred such stacks would exceed the margin of 200,
  // which leaves room for loops still waiting for the next start to join them.
  EXPECT_LT(mapping_count(), mappings + 200);
  // ...and the next start joins them: only the running loop and the one it replaces are kept.
  sources_->choose_chat_source(true);
  EXPECT_LE(sources_->irc_threads_kept(), 2u);
}

TEST_F(ChatSourcesTest, AnIrcLoopThatCannotStartIsLoggedAndTheNextStartWorks) {
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again));
  std::atomic<int> made{0};
  make_thread_ = [&](std::function<void()> body) {
    // Only the first thread fails, with the error std::thread gives when the system has none left;
    // later calls make real threads.
    if (made++ == 0) throw no_thread;
    return std::thread(std::move(body));
  };
  token_ = "";
  make(signed_in);
  sources_->choose_chat_source(true);
  EXPECT_EQ(lines(i18n::tr("chat.no_thread", {{"error", no_thread.what()}})), 1u);
  // The failed start leaves no entry behind, so the next one begins from a clean list.
  EXPECT_EQ(sources_->irc_threads_kept(), 0u);
  sources_->choose_chat_source(true);
  EXPECT_EQ(sources_->irc_threads_kept(), 1u);
  // The loop shows its status from its own thread, so the test has to wait for it. Being the first
  // status, it also proves that the failed start showed none.
  EXPECT_TRUE(eventually([&] { return !statuses().empty() && statuses().front() == "connecting|"; }));
}

TEST(ChatChannel, TheTargetOfTheSettings) {
  records::Config c;
  c.music.enabled = false;
  EXPECT_EQ(chat_channel(c), (ChatTarget{false, ""}));
  c.music.enabled = true;  // song replies are on by default
  c.twitch_auth.login = "Streamer";
  EXPECT_EQ(chat_channel(c), (ChatTarget{true, "streamer"}));
  // A channel set by hand wins over the login, and is trimmed and lowered in the same way.
  c.tts.channel = "  Other ";
  EXPECT_EQ(chat_channel(c), (ChatTarget{true, "other"}));
  EXPECT_FALSE(own_channel_id(c));
  // An empty channel falls back to the login, which makes the chat the streamer's own and yields
  // the id.
  c.tts.channel = "";
  c.twitch_auth.broadcaster_id = "b";
  EXPECT_EQ(own_channel_id(c), "b");
}

}  // namespace
}  // namespace zt::chat
