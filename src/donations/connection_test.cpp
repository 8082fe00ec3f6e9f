/*
 * Checks the retry loop and the owner of its threads with fake sessions, without a network. The
 * first tests call the loop directly on a clock that jumps ahead at each sleep, so minutes of
 * back-off pass at once and can be compared exactly. The later ones run real threads on the system
 * clock, with sessions that mostly spin until their generation is replaced, and compare the
 * statuses gathered by a shared recorder. Sessions and sinks capture locals by reference, so each
 * test declares them before the connection, whose destructor joins the threads first.
 */
#include "donations/connection.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "core/start_thread.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

using namespace std::chrono_literals;

// Time moves only when the loop sleeps (every sleep passes at once) or a fake session says so.
class SteppingClock final : public platform::Clock {
 public:
  std::int64_t unix_ms() const override { return 0; }
  platform::MonotonicTime now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Counts as waiting as well as moving the time, and keeps each call as one slice. The hook gets
  // the number of slices so far, starting at 1, and runs with the mutex held, so it must not call
  // back into this clock.
  void sleep_for(platform::Duration d) override {
    std::lock_guard lock(mutex_);
    now_ += d;
    slept_ += d;
    slices_.push_back(d);
    if (on_sleep_) on_sleep_(slices_.size());
  }
  // Moves the time without counting it as slept: this is how a fake session lasts long without
  // spoiling the measured back-off.
  void advance(platform::Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // Returns the sleep summed up since the last call and starts again from zero, so ten slices of
  // 100 ms read as one wait of 1 s.
  Millis take_slept() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<Millis>(std::exchange(slept_, platform::Duration(0)));
  }
  std::vector<platform::Duration> slices() const {
    std::lock_guard lock(mutex_);
    return slices_;
  }
  std::function<void(std::size_t)> on_sleep_;

 private:
  void notify(std::condition_variable&, bool) override {}
  // Never blocks: it reports whether the condition holds right now, and `notify` accordingly has
  // nobody to wake.
  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, platform::MonotonicTime,
                  const std::function<bool()>& done) override {
    return done();
  }
  mutable std::mutex mutex_;
  platform::MonotonicTime now_{};
  platform::Duration slept_{0};
  std::vector<platform::Duration> slices_;
};

class ReconnectLoop : public ::testing::Test {
 protected:
  // The catalogue is global state, so each test starts from a reset one and leaves a reset one
  // behind. The "retry_in" text puts the error and the seconds into the status, which lets the
  // tests read the back-off from it.
  void SetUp() override {
    i18n::i18n_reset_for_tests();
    ASSERT_TRUE(i18n::i18n_add_catalogue(
        i18n::Lang::en,
        R"({"net":{"retry_in":"{error}; retrying in {seconds} s"},"alerts":{"silent":"quiet"}})"));
  }
  void TearDown() override { i18n::i18n_reset_for_tests(); }
};

// Attempts 1 to 7 fail at once and are followed by waits of 1, 2, 4, 8, 16, 30 and 30 s. Attempt 8
// outlasts the 60 s limit, so the wait after it is 1 s again and the one after attempt 9 is 2 s.
// Attempt 10 raises the generation and the loop returns without another wait.
TEST_F(ReconnectLoop, BacksOffOneTwoFourUpToThirtyAndResetsAfterALongAttempt) {
  SteppingClock clock;
  Generation gen;
  const auto started = gen.bump();
  std::vector<Millis> waits;
  std::vector<DonationStatus> statuses;
  int attempts = 0;
  // Attempt 8 lasts 61 s; attempt 10 restarts the connection from inside.
  SessionFn session = [&](const std::string& token, const StopCheck&, const DonationSink&) {
    EXPECT_EQ(token, "tok");
    // Each wait is collected at the start of the next attempt, so ten attempts give nine waits and
    // the first has none to collect.
    if (attempts > 0) waits.push_back(clock.take_slept());
    ++attempts;
    if (attempts == 8) clock.advance(61s);
    if (attempts == 10) gen.bump();
    return SessionEnd{false, "quiet"};
  };
  // `std::get` throws on anything but a status, so an unexpected alert would fail the test.
  DonationSink sink = [&](const DonationEvent& e) { statuses.push_back(std::get<DonationStatus>(e)); };
  donation_reconnect_loop("tok", gen, started, session, sink, clock);

  EXPECT_EQ(attempts, 10);
  const std::vector<Millis> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 1s, 2s};
  EXPECT_EQ(waits, want);
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], (DonationStatus{"connecting", ""}));
  // "connecting" and "retry" alternate, which puts the retries at the odd places.
  EXPECT_EQ(statuses[1], (DonationStatus{"retry", "quiet; retrying in 1 s"}));
  EXPECT_EQ(statuses[3], (DonationStatus{"retry", "quiet; retrying in 2 s"}));
  // The restart during attempt 10 leaves without a "retry".
  EXPECT_EQ(statuses.back(), (DonationStatus{"connecting", ""}));
}

TEST_F(ReconnectLoop, ARestartDuringTheWaitEndsItWithinOneSlice) {
  SteppingClock clock;
  Generation gen;
  const auto started = gen.bump();
  int attempts = 0;
  SessionFn session = [&](const std::string&, const StopCheck&, const DonationSink&) {
    ++attempts;
    return SessionEnd{false, "x"};
  };
  // The first wait is 1 s in ten slices of 100 ms. Raising the generation in the third must leave
  // the other seven unslept.
  clock.on_sleep_ = [&](std::size_t n) {
    if (n == 3) gen.bump();
  };
  donation_reconnect_loop(
      "tok", gen, started, session, [](const DonationEvent&) {}, clock);
  EXPECT_EQ(attempts, 1);
  const std::vector<platform::Duration> want(3, 100ms);
  EXPECT_EQ(clock.slices(), want);
}

TEST_F(ReconnectLoop, AStoppedAttemptEndsTheLoopAtOnce) {
  SteppingClock clock;
  Generation gen;
  int attempts = 0;
  // The generation is still current when this session says it was stopped, so the loop has to end
  // on `stopped` alone, without a "retry".
  SessionFn session = [&](const std::string&, const StopCheck& still_current, const DonationSink&) {
    ++attempts;
    EXPECT_TRUE(still_current());
    return SessionEnd{true, {}};
  };
  std::vector<DonationStatus> statuses;
  // `gen` is passed by reference, so it does not matter whether `gen.bump()` is evaluated before
  // or after it.
  donation_reconnect_loop(
      "tok", gen, gen.bump(), session,
      [&](const DonationEvent& e) { statuses.push_back(std::get<DonationStatus>(e)); }, clock);
  EXPECT_EQ(attempts, 1);
  const std::vector<DonationStatus> want = {{"connecting", ""}};
  EXPECT_EQ(statuses, want);
}

// Collects the sink's events from the connection threads.
class Recorder {
 public:
  DonationSink sink() {
    return [this](const DonationEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::get<DonationStatus>(e));
      changed_.notify_all();
    };
  }
  // Waits until at least `count` events have arrived since the recorder was made, not since the
  // last call; false after 5 s without them.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
  }
  std::vector<DonationStatus> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DonationStatus> events_;
};

// Goes through four restarts: no token, a token, the same token again, and no token. The two with
// a token start one thread each, the other two only report "idle".
TEST_F(ReconnectLoop, RestartWithoutTokenIsIdleAndStopsTheRunningThread) {
  platform::SystemClock clock;
  Recorder recorder;
  std::string token;
  std::mutex token_mutex;
  std::atomic<int> sessions{0};
  SessionFn session = [&](const std::string&, const StopCheck& still_current, const DonationSink&) {
    ++sessions;
    while (still_current()) std::this_thread::sleep_for(1ms);
    return SessionEnd{true, {}};
  };
  auto connection = std::make_unique<DonationConnection>(
      [&] {
        std::lock_guard lock(token_mutex);
        return token;
      },
      recorder.sink(), session, clock);

  // "idle" is reported by `restart` itself on this thread, before it returns.
  connection->restart();
  ASSERT_TRUE(recorder.wait_for(1));
  EXPECT_EQ(recorder.events()[0], (DonationStatus{"idle", ""}));
  EXPECT_EQ(sessions.load(), 0);

  {
    std::lock_guard lock(token_mutex);
    token = "tok";
  }
  connection->restart();
  // Waiting for "connecting" before the next restart matters: a thread replaced before its loop
  // begins would leave without any status, and the list below would be one short.
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_EQ(recorder.events()[1], (DonationStatus{"connecting", ""}));

  connection->restart();  // a second thread replaces the first
  ASSERT_TRUE(recorder.wait_for(3));
  {
    std::lock_guard lock(token_mutex);
    token.clear();
  }
  connection->restart();
  ASSERT_TRUE(recorder.wait_for(4));
  const std::vector<DonationStatus> want = {
      {"idle", ""}, {"connecting", ""}, {"connecting", ""}, {"idle", ""}};
  EXPECT_EQ(recorder.events(), want);
  connection.reset();  // waits for both threads
  // The loop calls its session straight after "connecting" without another check, so each of the
  // two threads counts once even if it was replaced in between.
  EXPECT_EQ(sessions.load(), 2);
}

TEST_F(ReconnectLoop, OnceTheEndBeganARestartStartsNothing) {
  platform::SystemClock clock;
  Recorder recorder;
  std::atomic<int> sessions{0};
  SessionFn session = [&](const std::string&, const StopCheck& still_current, const DonationSink&) {
    ++sessions;
    while (still_current()) std::this_thread::sleep_for(1ms);
    return SessionEnd{true, {}};
  };
  std::stop_source end;
  auto connection = std::make_unique<DonationConnection>([] { return std::string("tok"); }, recorder.sink(),
                                                         session, clock, BackoffTimings{}, end.get_token());
  ASSERT_TRUE(connection->restart());
  // "connecting" comes before the session begins, so the test polls the session count instead, for
  // about 5 s at most.
  for (int i = 0; i < 5000 && sessions.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sessions.load(), 1);
  const std::uint64_t running = connection->generation().current();
  // The stop callback runs inside `request_stop` on this thread, so the raised generation can be
  // checked on the next line.
  end.request_stop();
  EXPECT_FALSE(connection->generation().still_current(running)) << "the end left the connection running";
  const std::uint64_t ended = connection->generation().current();
  // A restart after the end succeeds without doing anything; the unchanged generation and the
  // single "connecting" below show that.
  EXPECT_TRUE(connection->restart());
  EXPECT_EQ(connection->generation().current(), ended) << "a restart after the end moved the generation";
  connection.reset();
  EXPECT_EQ(sessions.load(), 1);
  EXPECT_EQ(recorder.events(), (std::vector<DonationStatus>{{"connecting", ""}}));
}

TEST_F(ReconnectLoop, AReplacedThreadReportsNoStatusAfterTheRestart) {
  platform::SystemClock clock;
  Recorder recorder;
  std::atomic<int> sessions{0};
  std::promise<void> replaced;
  std::shared_future<void> replaced_seen = replaced.get_future().share();
  // The first feed answers only once its connection has been replaced, and then drops.
  SessionFn session = [&](const std::string&, const StopCheck& still_current, const DonationSink& sink) {
    // The session counted first ignores its stop check and speaks up late on purpose. Its "online"
    // must be held back by the status check around the sink, and its failure must not become a
    // "retry".
    if (++sessions == 1) {
      replaced_seen.wait();
      sink(DonationStatus{"online", {}});
      return SessionEnd{false, "lost"};
    }
    while (still_current()) std::this_thread::sleep_for(1ms);
    return SessionEnd{true, {}};
  };
  auto connection = std::make_unique<DonationConnection>([] { return std::string("tok"); }, recorder.sink(),
                                                         session, clock);
  connection->restart();
  ASSERT_TRUE(recorder.wait_for(1));
  connection->restart();
  ASSERT_TRUE(recorder.wait_for(2));
  // Has to come before the reset: the destructor joins the waiting thread, which would otherwise
  // never return.
  replaced.set_value();
  connection.reset();  // waits for both threads
  const std::vector<DonationStatus> want = {{"connecting", ""}, {"connecting", ""}};
  EXPECT_EQ(recorder.events(), want);
}

TEST_F(ReconnectLoop, ARestartWithoutAThreadSaysWhyAndTheNextRestartConnects) {
  ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({"alerts":{"no_thread":"no feed: {error}"}})"));
  platform::SystemClock clock;
  Recorder recorder;
  std::atomic<int> sessions{0};
  SessionFn session = [&](const std::string&, const StopCheck& still_current, const DonationSink&) {
    ++sessions;
    while (still_current()) std::this_thread::sleep_for(1ms);
    return SessionEnd{true, {}};
  };
  DonationConnection connection([] { return std::string("tok"); }, recorder.sink(), session, clock);
  ASSERT_TRUE(connection.restart());
  ASSERT_TRUE(recorder.wait_for(1));

  // Makes one thread start fail: the restart below is refused and the one after it gets its
  // thread.
  failing_thread_starts.store(1);
  const Status refused = connection.restart();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "alerts.no_thread");
  // Already true when the call returns, since the refused restart reported "idle" on this thread.
  ASSERT_TRUE(recorder.wait_for(2));
  EXPECT_EQ(recorder.events()[1].state, "idle");
  // Only the beginning is compared, because the rest is the error text of the failed start.
  EXPECT_TRUE(recorder.events()[1].detail.starts_with("no feed: ")) << recorder.events()[1].detail;

  ASSERT_TRUE(connection.restart());
  ASSERT_TRUE(recorder.wait_for(3));
  EXPECT_EQ(recorder.events()[2], (DonationStatus{"connecting", ""}));
  // The loop says "connecting" before its session begins: wait for the second session to begin.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sessions.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The refused restart also ended the first connection, so the second session belongs to the last
  // restart.
  EXPECT_EQ(sessions.load(), 2) << "only the two threads that started ran a session";
}

}  // namespace
}  // namespace zt::donations
