/*
 * Runs the speech worker against a real queue and real threads, with a fake clock, a fake audio
 * output and a scripted synthesis service around it. A test scripts the answers, starts the worker
 * and enqueues phrases, then moves the fake clock one playback poll at a time, each step only
 * after something waits on that clock. What happened is read from the sinks' records, from the
 * texts the script was asked for and from the feed of log lines. An answer has to be scripted
 * before the phrase that needs it asks, because an empty script answers with an error.
 */
#include "voice/tts_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>

#include "core/start_thread.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::voice {
namespace {

using namespace std::chrono_literals;
using platform::DecodedAudio;

// What the feed received, waited on in real time.
class Feed {
 public:
  void add(std::string_view kind, std::string text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::string(kind), std::move(text));
    changed_.notify_all();
  }
  // Lines are kept, not consumed, so a line that came earlier satisfies this at once. To wait for
  // a repeat of the same text, pass the total expected so far, as with 2 for the second offline
  // failure.
  bool await(std::string_view kind, std::string_view text, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_locked(kind, text) >= count; });
  }
  // Looks without waiting, so a count of zero proves something only after a later event has been
  // awaited. An empty `text` counts the whole kind.
  std::size_t count(std::string_view kind, std::string_view text = {}) {
    std::lock_guard lock(mutex_);
    return count_locked(kind, text);
  }

 private:
  // The caller holds `mutex_`.
  std::size_t count_locked(std::string_view kind, std::string_view text) const {
    return static_cast<std::size_t>(std::ranges::count_if(lines_, [&](const auto& line) {
      return line.first == kind && (text.empty() || line.second == text);
    }));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// The speech service as the worker sees it: answers in order, each one held until the test lets
// it go when asked to.
struct Script {
  // Taken by the synthesis threads and the helpers below. Tests set `hold` without it, which is
  // sound because they do so before the worker starts.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SynthesisResult> answers;
  std::vector<std::string> texts;
  bool hold = false;
  // A running total, so a release given before its call arrives still counts.
  std::size_t released = 0;
  std::size_t ended = 0;

  // Like the real client, a held answer gives up once the worker stops.
  SynthesisResult next(const json::Value& body, const std::function<bool()>& stopped) {
    std::unique_lock lock(mutex);
    texts.push_back(body.find("text")->as_string());
    changed.notify_all();
    // This call's number, from 1. With `hold` set and one release given, call 1 goes on (1 < 1 is
    // false) and call 2 stays (1 < 2).
    const std::size_t mine = texts.size();
    // Counts the call as ended on each way out. Declared after the lock, it is destroyed first, so
    // the count changes while the mutex is still held.
    struct Ended {
      std::size_t& count;
      ~Ended() { ++count; }
    } count_end{ended};
    while (hold && released < mine) {
      if (stopped()) return SynthesisError{"stopped"};
      // The worker's stop does not signal `changed`, so the wait wakes every 10 ms of real time to
      // ask `stopped` again.
      changed.wait_for(lock, 10ms);
    }
    if (answers.empty()) return SynthesisError{"no answer scripted"};
    SynthesisResult answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  // Counts calls that have begun, whether or not they are still held.
  bool await_calls(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return texts.size() >= count; });
  }
};

// "audio:<ms>" decodes to that many milliseconds of mono at 1 kHz.
Result<DecodedAudio> decode_test_audio(std::string_view bytes) {
  // The detail given here is what the worker puts in its log line, so the failure test expects the
  // same words.
  if (!bytes.starts_with("audio:")) return fail("audio.bad_data", {{"error", "Invalid data found"}});
  const int ms = std::stoi(std::string(bytes.substr(6)));
  return DecodedAudio{std::vector<float>(static_cast<std::size_t>(ms), 0.5f), 1000, 1};
}

class TtsWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    audio_.decode_with(decode_test_audio);
    // Reaches the sink as 0.8.
    settings_.tts.volume = 80;
  }
  void TearDown() override {
    // Joins the worker and its synthesis threads; a held call sees the stop and returns, so
    // nothing uses the fixture after this.
    worker_.reset();
    // Let held syntheses finish before the script goes.
    std::lock_guard lock(script_->mutex);
    script_->hold = false;
    script_->changed.notify_all();
  }

  void start(chat::ThreadMaker make_thread = {}) {
    // The lambda for the service shares ownership of the script, while the clock, audio, notices
    // and queue are references and must outlive the worker.
    worker_ = std::make_unique<SpeechWorker>(
        queue_, TtsWorkerDeps{.clock = clock_,
                              .audio = audio_,
                              .notices = notices_,
                              .synthesize =
                                  [script = script_](const std::string&, const json::Value& body,
                                                     const std::function<bool()>& stopped) {
                                    return script->next(body, stopped);
                                  },
                              .on_awaiting_audio =
                                  [this] {
                                    // Runs on the worker thread after the skip generation is noted
                                    // and before the answer is awaited. A clear made once this
                                    // count has risen is therefore seen as a newer generation.
                                    std::lock_guard lock(awaiting_mutex_);
                                    ++awaiting_;
                                    awaiting_changed_.notify_all();
                                  },
                              .make_thread = std::move(make_thread)});
  }
  void answer(SynthesisResult result) {
    std::lock_guard lock(script_->mutex);
    script_->answers.push_back(std::move(result));
  }
  bool enqueue(std::string text, std::function<bool()> river = nullptr) {
    // "line " plus the text is what the worker logs under "tts" just before it plays the phrase,
    // so that line shows a phrase got as far as playback.
    return tts_enqueue(queue_, settings_, text, "aidar", "line " + text, std::move(river));
  }
  bool await_awaiting(std::size_t count) {
    std::unique_lock lock(awaiting_mutex_);
    return awaiting_changed_.wait_for(lock, 10s, [&] { return awaiting_ >= count; });
  }
  // Advances the clock poll by poll until the sink `index` is closed (or `limit` of clock time).
  bool play_until_closed(std::size_t index, platform::Duration limit = 10s) {
    // The limit is fake time: 10 s allows 334 steps of 30 ms before the loop gives up.
    const auto end = clock_.now() + limit;
    while (clock_.now() < end) {
      auto sinks = audio_.sinks();
      if (sinks.size() > index && sinks[index]->closed_at) return true;
      // Advancing before the worker waits would move time past a poll that has not begun, so each
      // step first needs a waiter.
      if (!clock_.await_waiting(1)) return false;
      clock_.advance(kPlaybackPoll);
    }
    // The last advance may still be on its way through the worker thread, so the close gets a
    // short while of real time.
    return audio_.await_closed(index + 1, 2s);
  }
  // The same text that the worker's loop builds, so a test compares the whole line.
  std::string skipped(const std::string& error) { return i18n::tr("tts.skipped", {{"error", error}}); }

  platform::fake::FakeClock clock_;
  platform::fake::FakeAudio audio_{clock_};
  platform::fake::TempDir dir_;
  Feed feed_;
  // Reads the fake clock, so a test can age a notice by advancing it.
  http::ServiceNotices notices_{[this] { return clock_.now(); }};
  std::string token_ = "tok";
  // The token is fetched through a callback, so a test may change `token_` after the queue exists.
  TtsQueue queue_{clock_, dir_.path(),
                  [this](std::string_view kind, std::string text) { feed_.add(kind, std::move(text)); },
                  [this] { return token_; }};
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  records::Config settings_;
  std::mutex awaiting_mutex_;
  std::condition_variable awaiting_changed_;
  std::size_t awaiting_ = 0;
  // Declared last and so destroyed first, ahead of everything it refers to.
  std::unique_ptr<SpeechWorker> worker_;
};

TEST_F(TtsWorkerTest, PlaysEachPhraseInOrderOnItsOutputAndLogsItsLine) {
  answer(std::string("audio:300"));
  answer(std::string("audio:200"));
  start();
  ASSERT_TRUE(enqueue("one"));
  ASSERT_TRUE(enqueue("two"));
  ASSERT_TRUE(audio_.await_sinks(1));
  ASSERT_TRUE(play_until_closed(0));
  ASSERT_TRUE(play_until_closed(1));
  const auto sinks = audio_.sinks();
  ASSERT_EQ(sinks.size(), 2u);
  // A 300 ms phrase ends within one poll of its end.
  const auto first = sinks[0]->closed_at.value() - sinks[0]->appends.at(0).at;
  // Ten polls of 30 ms make exactly 300 ms, so the close may fall on the tenth poll or on the one
  // after it.
  EXPECT_GE(first, 300ms);
  EXPECT_LE(first, 300ms + kPlaybackPoll);
  EXPECT_EQ(sinks[0]->volumes, std::vector<float>{0.8f});
  // A phrase that plays to its end returns without stop(); only a skip or the worker's own stop
  // calls it.
  EXPECT_FALSE(sinks[0]->stopped_at);
  EXPECT_EQ(script_->texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(feed_.await("tts", "line one"));
  EXPECT_TRUE(feed_.await("tts", "line two"));
  EXPECT_EQ(feed_.count("error"), 0u);
}

TEST_F(TtsWorkerTest, VolumeIsClampedAndSilenceStillTakesItsTime) {
  // On the scale where 80 gives 0.8 this would be 2.55, above the upper bound of 2.0.
  settings_.tts.volume = 255;
  answer(std::string("audio:100"));
  start();
  enqueue("loud");
  ASSERT_TRUE(play_until_closed(0));
  settings_.tts.volume = 0;
  answer(std::string("audio:200"));
  enqueue("silent");
  ASSERT_TRUE(audio_.await_sinks(2));
  ASSERT_TRUE(play_until_closed(1));
  const auto sinks = audio_.sinks();
  EXPECT_EQ(sinks[0]->volumes, std::vector<float>{2.0f});
  EXPECT_EQ(sinks[1]->volumes, std::vector<float>{0.0f});
  // Volume 0 changes only the gain: the samples are still appended and polled to their end.
  EXPECT_GE(sinks[1]->closed_at.value() - sinks[1]->appends.at(0).at, 200ms);
}

TEST_F(TtsWorkerTest, AnUnknownDevicePlaysOnTheDefaultWithoutAWord) {
  settings_.tts.device = "Gone Headset";
  answer(std::string("audio:60"));
  start();
  enqueue("hi");
  ASSERT_TRUE(play_until_closed(0));
  // The worker passes the device name on as it is; the fallback happens on the audio side, so it
  // has no error to log.
  EXPECT_EQ(audio_.sinks()[0]->asked, "Gone Headset");
  EXPECT_EQ(audio_.sinks()[0]->device, "");
  EXPECT_TRUE(feed_.await("tts", "line hi"));
  EXPECT_EQ(feed_.count("error"), 0u);
}

TEST_F(TtsWorkerTest, MaxQueueZeroLetsOnePhraseWait) {
  settings_.tts.max_queue = 0;
  script_->hold = true;
  answer(std::string("audio:50"));
  answer(std::string("audio:50"));
  start();
  ASSERT_TRUE(enqueue("speaking"));
  // Shows that the worker has taken the first phrase out of the queue. Without this wait the next
  // enqueue could find it still counted and be refused.
  ASSERT_TRUE(script_->await_calls(1));
  // The phrase being spoken is no longer counted.
  EXPECT_EQ(tts_queue_len(queue_), 0u);
  EXPECT_TRUE(enqueue("waiting"));
  EXPECT_FALSE(enqueue("refused"));
  EXPECT_EQ(feed_.count("skip", "The voice queue is full, message skipped"), 1u);
  EXPECT_EQ(tts_queue_len(queue_), 1u);
}

TEST_F(TtsWorkerTest, AClearAfterTheRiverCheckDropsThePhraseWhenItsAudioArrives) {
  script_->hold = true;
  answer(std::string("audio:100"));
  answer(std::string("audio:100"));
  start();
  std::atomic<int> river_calls{0};
  enqueue("held", [&] { return ++river_calls, true; });
  // The generation is noted by now, so the clear below is sure to come after it.
  ASSERT_TRUE(await_awaiting(1));
  tts_queue_clear(queue_);
  script_->release_one();
  // The next phrase shows the first one has ended, and it never reached an output.
  enqueue("next");
  // One worker thread takes the phrases in order, so a second call means the first phrase is over.
  ASSERT_TRUE(script_->await_calls(2));
  script_->release_one();
  ASSERT_TRUE(audio_.await_sinks(1));
  ASSERT_TRUE(play_until_closed(0));
  EXPECT_EQ(audio_.sinks().size(), 1u);
  EXPECT_EQ(feed_.count("tts", "line held"), 0u);
  EXPECT_EQ(feed_.count("error"), 0u);
  // The generation is compared before the river is asked again, and a changed one settles it, so
  // the second question is never put.
  EXPECT_EQ(river_calls.load(), 1);
}

TEST_F(TtsWorkerTest, AClearDuringPlaybackCutsTheSoundWithinOnePoll) {
  answer(std::string("audio:5000"));
  start();
  enqueue("long");
  ASSERT_TRUE(audio_.await_sinks(1));
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(kPlaybackPoll);
  // The worker has finished one poll and begun the next, so the clear falls between two polls with
  // the sound still running.
  ASSERT_TRUE(clock_.await_waiting(1));
  const auto cleared_at = clock_.now();
  tts_queue_clear(queue_);
  clock_.advance(kPlaybackPoll);
  ASSERT_TRUE(audio_.await_closed(1));
  const auto record = audio_.sinks()[0];
  ASSERT_TRUE(record->stopped_at);
  EXPECT_LE(*record->stopped_at - cleared_at, kPlaybackPoll);
  EXPECT_EQ(feed_.count("error"), 0u);
}

TEST_F(TtsWorkerTest, WithoutATokenARefusingRiverEndsSilentlyElseItAsksForTheSignIn) {
  token_ = "";
  start();
  enqueue("removed", [] { return false; });
  enqueue("kept");
  // Phrases go in order, so this line also shows that "removed" has already ended, and without an
  // error of its own.
  ASSERT_TRUE(feed_.await("error", skipped("sign in to your ZAV account")));
  EXPECT_EQ(feed_.count("error"), 1u);
  EXPECT_TRUE(script_->texts.empty());
}

TEST_F(TtsWorkerTest, EveryFailureIsLoggedAndTheNextPhraseIsStillTaken) {
  answer(SynthesisError{"busy"});
  answer(std::string("not audio"));
  answer(std::string("audio:50"));
  answer(std::string("audio:50"));
  start();
  enqueue("a");
  ASSERT_TRUE(feed_.await("error", skipped("busy")));
  enqueue("b");
  ASSERT_TRUE(feed_.await("error", skipped("the audio can't be read: Invalid data found")));
  // Only after the failure of "b" is logged, so that the missing device meets "c" alone.
  audio_.set_devices({});
  // The output is opened after the synthesis, so this phrase uses up the third answer although it
  // cannot play.
  enqueue("c");
  ASSERT_TRUE(feed_.await("error", skipped("no sound output device: no audio device")));
  audio_.set_devices({"Fake Output"});
  enqueue("d");
  // "b" opened its output before its audio failed to decode, and "c" opened none, so "d" has the
  // second sink, index 1.
  ASSERT_TRUE(audio_.await_sinks(2));
  ASSERT_TRUE(play_until_closed(1));
  EXPECT_TRUE(feed_.await("tts", "line d"));
}

TEST_F(TtsWorkerTest, AnOfflineServiceIsNoticedOnceIn300sThenBackOnce) {
  // The worker recognises a service that is down by comparing the error with these catalogue
  // texts, so the script must answer with exactly them.
  const std::string offline = i18n::tr("tts.offline");
  const std::string timeout = i18n::tr("tts.timeout");
  answer(SynthesisError{offline});
  answer(SynthesisError{timeout});
  answer(SynthesisError{offline});
  answer(std::string("audio:30"));
  answer(std::string("audio:30"));
  start();
  const std::string down_offline = i18n::tr("server.down", {{"error", offline}});
  enqueue("1");
  ASSERT_TRUE(feed_.await("error", skipped(offline)));
  enqueue("2");
  ASSERT_TRUE(feed_.await("error", skipped(timeout)));
  // The worker is back waiting for a phrase: the second failure's notice check is behind it.
  ASSERT_TRUE(clock_.await_waiting(1));
  clock_.advance(301s);
  enqueue("3");
  // The first phrase left the same line in the feed, hence the count of 2.
  ASSERT_TRUE(feed_.await("error", skipped(offline), 2));
  enqueue("4");
  ASSERT_TRUE(audio_.await_sinks(1));
  ASSERT_TRUE(play_until_closed(0));
  // The notice for "4" is given after its playback returns, and "5" is taken only after that, so
  // this phrase puts the notice behind the counts below.
  enqueue("5");
  ASSERT_TRUE(audio_.await_sinks(2));
  ASSERT_TRUE(play_until_closed(1));
  ASSERT_TRUE(feed_.await("tts", "line 5"));
  // Notices come in the feed through the same log function (their kind is the notices' own).
  std::size_t downs = 0;
  std::size_t backs = 0;
  for (const char* kind : {"info", "error", "warn"}) {
    downs += feed_.count(kind, down_offline);
    backs += feed_.count(kind, i18n::tr("server.back"));
  }
  EXPECT_EQ(downs, 2u);
  EXPECT_EQ(backs, 1u);
}

TEST_F(TtsWorkerTest, APhraseWhoseSynthesisThreadCannotStartIsSkippedAndTheNextIsSpoken) {
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again));
  std::atomic<int> made{0};
  answer(std::string("audio:50"));
  // Makes only the synthesis threads; the worker's own thread starts another way and is not
  // affected. The first request throws and later ones get a real thread.
  start([&](std::function<void()> body) {
    if (made++ == 0) throw no_thread;
    return std::thread(std::move(body));
  });
  enqueue("refused");
  ASSERT_TRUE(feed_.await("error", skipped(i18n::tr("tts.no_thread", {{"error", no_thread.what()}}))));
  enqueue("spoken");
  ASSERT_TRUE(audio_.await_sinks(1));
  ASSERT_TRUE(play_until_closed(0));
  EXPECT_TRUE(feed_.await("tts", "line spoken"));
  // The refused phrase never reached the service, so its answer was still there for this one.
  EXPECT_EQ(script_->texts, std::vector<std::string>{"spoken"});
}

// No thread for the worker itself: a line says reading aloud is off for this run; nothing ends.
TEST_F(TtsWorkerTest, AWorkerThatCannotStartIsLoggedAndTheProgramGoesOn) {
  failing_thread_starts = 1;
  start();
  const std::string error = std::system_error(EAGAIN, std::generic_category(), "thread").what();
  EXPECT_TRUE(feed_.await("error", i18n::tr("tts.worker_no_thread", {{"error", error}})));
  // The queue takes phrases even though no worker will remove them.
  EXPECT_TRUE(enqueue("waits"));
  // The destructor has to cope with a worker thread that was never started, so there is nothing to
  // join.
  worker_.reset();
}

TEST_F(TtsWorkerTest, StoppingTheWorkerCutsASynthesisUnderWayAndWaitsForIt) {
  script_->hold = true;
  answer(std::string("audio:50"));
  start();
  enqueue("held");
  // The synthesis must be inside the script before the stop, or there would be nothing to cut
  // short.
  ASSERT_TRUE(script_->await_calls(1));
  worker_.reset();
  // Nothing of the phrase is left running once the worker is gone.
  std::lock_guard lock(script_->mutex);
  // The destructor joined the synthesis thread, so the count is final and needs no waiting.
  EXPECT_EQ(script_->ended, 1u);
}

TEST_F(TtsWorkerTest, StoppingTheWorkerEndsAPhraseAtOnce) {
  answer(std::string("audio:60000"));
  start();
  enqueue("long");
  ASSERT_TRUE(audio_.await_sinks(1));
  // The clock is not advanced: the stop itself wakes the playback's wait, with nearly all of the
  // 60 s unplayed.
  worker_.reset();
  EXPECT_TRUE(audio_.sinks()[0]->closed_at);
}

}  // namespace
}  // namespace zt::voice
