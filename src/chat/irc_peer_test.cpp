// The IRC session and its loop against an independent WebSocket server (tests/peers/irc_peer.py on
// python3-websockets) over TLS, on the fake clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>

#include "../../tests/peers/peer_process.hpp"
#include "chat/sources.hpp"
#include "codec/json/writer.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

// Runs ChatSources against the peer process and records what its callbacks deliver. The vectors
// are shared with the callbacks under mutex_, and each callback notifies changed_, so a test waits
// for an outcome instead of sleeping. Those waits take up to 15 s of real time, while back-off and
// silence are measured on clock_ and move only when a test advances it.
class IrcPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    ASSERT_FALSE(peer_.value("PORT").empty()) << "the IRC peer did not start";
    store_
        .change([](records::Config& c) {
          c.music.enabled = false;
          c.tts.enabled = true;
          // The spaces, '#' and capitals are deliberate: join() expects the peer to see
          // #mychannel.
          c.tts.channel = "  #MyChannel ";
        })
        .reset();
    ChatServices services{.clock = clock_, .config = store_};
    // State and detail are joined with '|' so that one string comparison covers both; "online|" is
    // the online state with an empty detail.
    services.set_twitch_status = [this](std::string_view state, std::string_view detail) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(std::string(state) + "|" + std::string(detail));
      changed_.notify_all();
    };
    services.log = [this](std::string_view, std::string text) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(text));
      changed_.notify_all();
    };
    services.save_and_publish_config = [this](const config::PendingSave& copy) { (void)store_.save(copy); };
    services.chat_consumer = [this](ChatMessage m) {
      std::lock_guard lock(mutex_);
      consumed_.push_back(m);
      changed_.notify_all();
    };
    services.irc.url = "wss://127.0.0.1:" + peer_.value("PORT");
    // The peer's own CA is added as a trusted root, so its certificate can pass the TLS handshake.
    services.irc.extra_ca_file = peer_.value("CA");
    sources_ = std::make_unique<ChatSources>(std::move(services));
  }
  // The callbacks capture this fixture, so the sources go first, while the mutex, the vectors and
  // the store still exist.
  void TearDown() override { sources_.reset(); }

  // Counts over the whole history, so a status that came before the call also satisfies it; a test
  // expecting a repeat has to pass a higher count.
  bool await_status(const std::string& status, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 15s, [&] { return std::ranges::count(statuses_, status) >= static_cast<long>(count); });
  }
  bool await_consumed(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return consumed_.size() >= count; });
  }
  bool await_line(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return std::ranges::count(lines_, line) > 0; });
  }
  // JSON encoding keeps the CR LF inside a frame from splitting the one-line command to the peer.
  void send(const std::string& text) {
    peer_.send_line("send " + json::json_value_to_string(json::Value(text)));
  }
  std::string retry(const std::string& error, int seconds) {
    return "retry|" + i18n::tr("net.retry_in", {{"error", error}, {"seconds", seconds}});
  }
  // Starts the chat and waits for the peer's login.
  void join() {
    // Waiting for both LOGIN and JOIN means that what a test sends next reaches a session already
    // past its login lines.
    sources_->choose_chat_source(true);
    ASSERT_TRUE(peer_.wait_value("LOGIN", "ok"));
    ASSERT_TRUE(peer_.wait_value("JOIN", "#mychannel"));
  }

  // Declaration order matters here: peer_ and store_ are built from dir_, and store_ also takes
  // sealer_, so these have to be initialised first.
  platform::fake::TempDir dir_;
  testing::PeerProcess peer_{
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/irc_peer.py", dir_.path().string()}, "PORT"};
  platform::fake::FakeClock clock_;
  platform::fake::FakeSealer sealer_;
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> statuses_;
  std::vector<std::string> lines_;
  std::vector<ChatMessage> consumed_;
  std::unique_ptr<ChatSources> sources_;
};

TEST_F(IrcPeerTest, JoinsTheChannelGoesOnlineAndPassesEachMessageOnce) {
  join();
  ASSERT_TRUE(await_status("connecting|"));
  send(
      ":tmi.twitch.tv 353 justinfan1 = #mychannel :justinfan1\r\n:tmi.twitch.tv 366 justinfan1 #mychannel "
      ":End\r\n");
  ASSERT_TRUE(await_status("online|"));
  // Emote 7-11 is Kappa, counted in scalars after the six letters and a space. Cutting it leaves
  // three spaces in a row, which collapse to the single one expected below.
  const std::string privmsg =
      "@badges=moderator/1;display-name=Мила;emotes=25:7-11;id=m-1;user-id=5 "
      ":mila!mila@mila.tmi.twitch.tv PRIVMSG #mychannel :привет Kappa  пока";
  send(privmsg);
  // The same id a second time must not reach the consumer. If it did, it would take index 1, where
  // m-2 is expected.
  send(privmsg);
  send("PING :tmi.twitch.tv");
  // Frames are handled in order, so this PONG shows that both copies of the message have already
  // been through the session.
  ASSERT_TRUE(peer_.wait_value("PONG", R"("PONG :tmi.twitch.tv")"));
  send("@id=m-2 :a!a@a PRIVMSG #mychannel :next");
  ASSERT_TRUE(await_consumed(2));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(consumed_[0].text, "привет пока");
  EXPECT_EQ(consumed_[0].name, "Мила");
  EXPECT_TRUE(consumed_[0].moderator);
  EXPECT_EQ(consumed_[1].id, "m-2");
  EXPECT_EQ(consumed_.size(), 2u);
}

TEST_F(IrcPeerTest, ReconnectsBackOffOneTwoFourSeconds) {
  join();
  const std::string reconnect = i18n::tr("irc.reconnect");
  for (int seconds : {1, 2, 4}) {
    SCOPED_TRACE(seconds);
    send(":tmi.twitch.tv RECONNECT");
    ASSERT_TRUE(await_status(retry(reconnect, seconds)));
    // The status can arrive before the loop has begun its wait. Advancing the clock too early
    // would move the start of the wait along with it, and the wait would then not end on time.
    ASSERT_TRUE(clock_.await_waiting(1));
    clock_.advance(std::chrono::seconds(seconds) - 100ms);
    // Not yet: one more connection only once the whole wait is over.
    EXPECT_EQ(peer_.value("CONNS"), std::to_string(seconds == 1 ? 1 : seconds == 2 ? 2 : 3));
    // The remaining 100 ms complete the wait: for the 2 s step, 1.9 s passed above without a new
    // connection.
    clock_.advance(100ms);
    ASSERT_TRUE(peer_.wait_value("LOGIN", "ok"));
    ASSERT_TRUE(peer_.wait_value("CONNS", std::to_string(seconds == 1 ? 2 : seconds == 2 ? 3 : 4)));
  }
}

TEST_F(IrcPeerTest, TheBackOffStopsAt30sAndASessionOfOverAMinuteStartsItAgain) {
  join();
  const std::string reconnect = i18n::tr("irc.reconnect");
  // Starts at 1 for the connection that join() made.
  int conns = 1;
  // A wait of `seconds`, then the next connection.
  auto reconnect_after = [&](int seconds) {
    send(":tmi.twitch.tv RECONNECT");
    ASSERT_TRUE(await_status(retry(reconnect, seconds)));
    ASSERT_TRUE(clock_.await_waiting(1));
    clock_.advance(std::chrono::seconds(seconds));
    ASSERT_TRUE(peer_.wait_value("CONNS", std::to_string(++conns)));
  };
  // The wait doubles up to 16 s; the next would be 32 s and is held at 30 s.
  for (int seconds : {1, 2, 4, 8, 16, 30}) reconnect_after(seconds);
  // Exactly a minute is not long enough to start again from 1 s.
  clock_.advance(60s);
  reconnect_after(30);
  // One second past the minute brings the next wait back to 1 s. Neither 60 s nor 61 s reaches the
  // 420 s silence limit, so it is the RECONNECT that ends these sessions.
  clock_.advance(61s);
  reconnect_after(1);
}

TEST_F(IrcPeerTest, SevenMinutesWithoutAWordEndTheSession) {
  join();
  send("@id=m-1 :a!a@a PRIVMSG #mychannel :hello");
  // The session notes the time of a text frame before passing on its events, so once the message
  // is consumed the silence is being counted from now.
  ASSERT_TRUE(await_consumed(1));
  clock_.advance(420s);
  send("PING :tmi.twitch.tv");  // a ping is a text frame: it keeps the session
  ASSERT_TRUE(peer_.wait_value("PONG", R"("PONG :tmi.twitch.tv")"));
  clock_.advance(420s);
  // Exactly 420 s is still allowed, since the session compares with "greater than"; this extra
  // second makes it 421 s and ends it.
  clock_.advance(1s);
  ASSERT_TRUE(await_status(retry(i18n::tr("irc.silent"), 1)));
  ASSERT_TRUE(peer_.wait_value("CLOSED", "1"));
}

TEST_F(IrcPeerTest, TheServersCloseIsTold) {
  join();
  peer_.send_line("close");
  ASSERT_TRUE(await_status(retry(i18n::tr("irc.closed"), 1)));
}

TEST_F(IrcPeerTest, ARestartDuringAWaitEndsTheOldLoopWithoutAStatus) {
  join();
  send(":tmi.twitch.tv RECONNECT");
  ASSERT_TRUE(await_status(retry(i18n::tr("irc.reconnect"), 1)));
  ASSERT_TRUE(clock_.await_waiting(1));
  const std::size_t before = [&] {
    std::lock_guard lock(mutex_);
    return statuses_.size();
  }();
  // The loop may need a moment to leave its wait after this call, hence the poll below of up to
  // 200 times 5 ms, about one real second.
  sources_->stop_irc();
  // The loop has left its wait: it no longer waits on the clock, and no status came.
  for (int i = 0; i < 200 && clock_.waiting() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(clock_.waiting(), 0u);
  // Well past the 1 s wait: a loop that was still alive would connect again here and raise CONNS
  // to 2.
  clock_.advance(5s);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(statuses_.size(), before);
  EXPECT_EQ(peer_.value("CONNS"), "1");
}

TEST_F(IrcPeerTest, AWatchStreakIsSavedAndLogged) {
  join();
  send(
      "@msg-id=viewermilestone;msg-param-category=watch-streak;msg-param-value=5;user-id=9;display-name=Ann "
      ":tmi.twitch.tv USERNOTICE #mychannel :Watched 5 streams");
  ASSERT_TRUE(await_line(i18n::tr("chat.streak", {{"name", "Ann"}, {"count", 5}})));
  // Read straight after the log line, so the streak, keyed by user id, has to be in the store
  // before that line is logged.
  EXPECT_EQ(store_.read([](const records::Config& c) { return c.streaks.at("9").value; }), 5u);
}

TEST_F(IrcPeerTest, BadFramesEndTheSessionAndTheLoopRetries) {
  join();
  // 1 MiB is below the session's 4 MiB frame limit, so this frame counts as one consumed message
  // and the next one arrives on the same connection.
  peer_.send_line("big 1048576");
  send("@id=after-big :a!a@a PRIVMSG #mychannel :still here");
  ASSERT_TRUE(await_consumed(2));
  peer_.send_line("badutf8");
  ASSERT_TRUE(peer_.wait_value("CLOSED", "1"));
  {
    std::unique_lock lock(mutex_);
    // The reason's wording is left open; any retry status will do.
    ASSERT_TRUE(changed_.wait_for(lock, 15s, [&] {
      return std::ranges::any_of(statuses_, [](const std::string& s) { return s.starts_with("retry|"); });
    }));
  }
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(1s);
  ASSERT_TRUE(peer_.wait_value("CONNS", "2"));
}

// A server that takes the connection and then says nothing: the handshake runs out of time.
TEST(IrcSession, AHandshakeThatNeverEndsIsAnInterruptedHandshake) {
  config::testing::use_app_catalogues();
  // Nothing ever calls accept: the kernel completes the TCP connection from the listen backlog, so
  // the connect succeeds and the TLS handshake is what stalls.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // No port was set before bind, so the kernel picked a free one, which is read back here for the
  // URL.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  IrcEndpoint endpoint;
  endpoint.url = "wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  endpoint.connect_timeout = 300ms;
  platform::fake::FakeClock clock;
  // The fake clock is never advanced, so the 300 ms timeout runs in real time. The empty sink is
  // fine because the session ends before it could deliver an event.
  const auto ended = irc_session(
      endpoint, clock, "mychannel", [] { return true; }, IrcSink{});
  ::close(listener);
  EXPECT_EQ(ended, i18n::tr("irc.tls", {{"error", "Interrupted handshake (WouldBlock)"}}));
}

}  // namespace
}  // namespace zt::chat
