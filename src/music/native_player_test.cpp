/*
 * Drives the native player with real ffmpeg decoding and, in all but the last test, a fake audio
 * device on a fake clock. Thread tests follow one cycle: start, send a command, step the clock,
 * then look at the reports taken since the last look or at the recorded sinks. The format test
 * calls the playback functions directly, with no thread. The last test swaps in SDL and the system
 * clock, so it waits in real time on a condition variable. Reports arrive on the player's thread,
 * so each test guards their list with a mutex.
 */
#include "music/native_player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/ffmpeg_decode.hpp"
#include "platform/linux/sdl_audio.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

// libpulse and libdbus (which SDL loads on a desktop), and SDL itself for its disk driver, keep a few
// allocations for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name, hence the C linkage; each line of the text
  // hides leaks whose stack passes through a matching library.
  return "leak:libpulse.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// Test media made by ffmpeg once for the whole program: 3 s of a tone, 48 kHz stereo.
const platform::fake::TempDir& media() {
  static platform::fake::TempDir dir;
  static std::once_flag once;
  // ASSERT_EQ needs a function that returns void, which this lambda is and `media` itself is not.
  std::call_once(once, [] {
    // The rate and channel options follow the input, so they apply to the output. The mp4 entry
    // puts its picture input in front of this text for the same reason: both inputs must come
    // before any output option.
    const std::string tone = "-f lavfi -i sine=f=440:d=3 -ar 48000 -ac 2 ";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"t.mp3", tone + "-c:a libmp3lame"},
        {"t.mp2", tone + "-c:a mp2"},
        {"t.aac", tone + "-c:a aac"},
        {"t.m4a", tone + "-c:a aac"},
        {"t.ogg", tone + "-c:a libvorbis"},
        {"t.webm", tone + "-c:a libopus"},
        {"t.mp4", "-f lavfi -i testsrc=d=3:s=64x64:r=10 " + tone + "-c:v mpeg4 -c:a aac -shortest"},
    };
    for (const auto& [name, args] : files) {
      const std::string command = "ffmpeg -loglevel error -y " + args + " " + (dir / name).string();
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::ofstream(dir / "junk.bin") << "this is no media file at all, only words";
  });
  return dir;
}

class NativePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    audio.set_devices({"Speakers"});
    audio.open_files_with(&platform::ffmpeg_open_decoder);
  }
  void TearDown() override {
    // Destroying a joinable std::thread terminates the program, and the callback uses members of
    // this fixture, so the thread must end before they go. A test that never started it, or joined
    // it itself, has nothing left to do here.
    if (player.thread.joinable()) {
      player.sender->close();
      player.thread.join();
    }
  }
  void start() {
    player = spawn_music_player(audio, clock, [this](const json::Value& r) {
      std::lock_guard lock(mutex);
      reports.push_back(r);
    });
  }
  // Lets the thread take what was sent and come back to its wait.
  void settle() { ASSERT_TRUE(clock.await_waiting(1)); }
  // The first settle makes the thread handle earlier commands at the old time; the second lets it
  // finish what the new time brings, so its reports are in when this returns.
  void step(platform::Duration d) {
    settle();
    clock.advance(d);
    settle();
  }
  std::vector<json::Value> taken() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so each call gives only the reports made since the one before.
    return std::exchange(reports, {});
  }
  static std::size_t count(const std::vector<json::Value>& rs, std::string_view e) {
    return static_cast<std::size_t>(
        std::ranges::count_if(rs, [&](const json::Value& r) { return r.find("e")->as_string() == e; }));
  }

  platform::fake::FakeClock clock;
  // Holds a reference to the clock, so it must stay declared after it.
  platform::fake::FakeAudio audio{clock};
  NativePlayerThread player;
  std::mutex mutex;
  std::vector<json::Value> reports;
};

TEST_F(NativePlayerTest, EveryFormatPlaysWithItsRateChannelsAndLength) {
  for (auto name : {"t.mp3", "t.mp2", "t.aac", "t.m4a", "t.ogg", "t.webm", "t.mp4"}) {
    NativePlayer p;
    p.path = media() / name;
    ASSERT_EQ(start_native_playback(p, audio, 0), std::nullopt) << name;
    EXPECT_EQ(p.decoder->rate(), 48000) << name;
    EXPECT_EQ(p.decoder->channels(), 2) << name;
    // Everything up to the end decodes: about 3 s of sound.
    std::size_t frames = 0;
    while (true) {
      auto samples = p.decoder->next();
      if (samples.empty()) break;
      // Samples are interleaved, two to a frame in stereo.
      frames += samples.size() / 2;
    }
    // What the start already moved into the sink no longer comes from the decoder, so both parts
    // are added. With 0.5 s queued, for example, the loop counts 120000 frames, 2.5 s, and the sum
    // is 3.0.
    const double decoded =
        static_cast<double>(frames) / 48000 + std::chrono::duration<double>(p.sink->queued()).count();
    // Lossy codecs work in whole blocks and may pad the ends; 0.15 s is 7200 frames, about six MP3
    // blocks of 1152.
    EXPECT_NEAR(decoded, 3.0, 0.15) << name;
    // A bare AAC stream carries no length of its own; the demuxer finds it by reading the frames.
    EXPECT_NEAR(p.duration, 3.0, 0.15) << name;
    stop_native_output(p);
  }
  NativePlayer junk;
  junk.path = media() / "junk.bin";
  auto error = start_native_playback(junk, audio, 0);
  ASSERT_TRUE(error);
  // The reason filled into the text comes from the failed open, so only the first ten bytes of the
  // translation are compared.
  EXPECT_TRUE(error->starts_with(i18n::tr("music.file_failed", {{"error", ""}}).substr(0, 10))) << *error;
  NativePlayer missing;
  EXPECT_EQ(start_native_playback(missing, audio, 0), i18n::tr("music.no_file"));
  // Comes last because the cases above need a device; the file here is a good one, so only the
  // output can fail.
  audio.set_devices({});
  NativePlayer silent;
  silent.path = media() / "t.mp3";
  EXPECT_EQ(start_native_playback(silent, audio, 0), i18n::tr("music.no_output"));
}

TEST_F(NativePlayerTest, ATrackEndsOnceAndReportsOnTheWay) {
  start();
  player.sender->send(NativeLoad{media() / "t.mp3", 7, 70, false});
  // 10 steps of 0.5 s make 5 s, well past the end of the 3 s track.
  for (int i = 0; i < 10; ++i) step(500ms);
  const auto rs = taken();
  EXPECT_EQ(count(rs, "ended"), 1U);
  ASSERT_GE(count(rs, "progress"), 4U);
  EXPECT_EQ(rs.front().find("n")->as_unsigned(), 7U);
  EXPECT_NEAR(rs.front().find("dur")->as_double(), 3.0, 0.15);
  for (int i = 0; i < 4; ++i) step(500ms);
  EXPECT_TRUE(taken().empty());  // nothing more until the next Load
  ASSERT_EQ(audio.sinks().size(), 1U);
  EXPECT_TRUE(audio.sinks()[0]->closed_at.has_value());  // the device was given back
}

TEST_F(NativePlayerTest, ALongPauseReleasesTheDeviceAndPlayResumesWhereItStood) {
  start();
  player.sender->send(NativeLoad{media() / "t.mp3", 1, 70, false});
  step(1s);
  player.sender->send(NativePause{});
  // The first step settles before it moves the clock, so the pause takes hold at 1 s; 62 s then
  // exceed the minute after which the device is released.
  for (int i = 0; i < 62; ++i) step(1s);
  ASSERT_TRUE(audio.sinks()[0]->closed_at.has_value());
  auto rs = taken();
  EXPECT_TRUE(rs.back().find("paused")->as_bool());
  EXPECT_NEAR(rs.back().find("pos")->as_double(), 1.0, 0.1);
  player.sender->send(NativeSeek{-4});  // a negative seek goes to 0
  step(1s);
  rs = taken();
  EXPECT_EQ(rs.back().find("pos")->as_double(), 0.0);
  player.sender->send(NativeSeek{2.0});
  player.sender->send(NativePlay{});
  // The new sink must exist before the clock moves, or the 0.5 s might not count as playing time:
  // 2.0 + 0.5 gives the 2.5 expected below.
  ASSERT_TRUE(audio.await_sinks(2));
  step(500ms);
  rs = taken();
  EXPECT_FALSE(rs.back().find("paused")->as_bool());
  EXPECT_NEAR(rs.back().find("pos")->as_double(), 2.5, 0.15);
}

TEST_F(NativePlayerTest, VolumeIsCappedAndMutedIsSilent) {
  EXPECT_EQ(native_loudness(150, false), 1.0F);
  // Half volume squared, 0.5 * 0.5; floats hold 0.25 and 1 exactly, so plain equality works.
  EXPECT_EQ(native_loudness(50, false), 0.25F);
  EXPECT_EQ(native_loudness(100, true), 0.0F);
  start();
  player.sender->send(NativeLoad{media() / "t.mp3", 1, 150, false});
  settle();
  player.sender->send(NativeVolume{150, true});
  settle();
  const auto volumes = audio.sinks()[0]->volumes;
  // Exactly two entries: the load sets its capped volume once, and the mute adds one change
  // without opening another sink.
  EXPECT_EQ(volumes, (std::vector<float>{1.0F, 0.0F}));
}

TEST_F(NativePlayerTest, AFailedLoadIsReportedAndClosingTheChannelEndsTheThread) {
  start();
  player.sender->send(NativeLoad{media() / "junk.bin", 9, 70, false});
  settle();
  const auto rs = taken();
  ASSERT_EQ(rs.size(), 1U);
  EXPECT_EQ(rs[0].find("e")->as_string(), "error");
  EXPECT_EQ(rs[0].find("n")->as_unsigned(), 9U);
  player.sender->close();
  player.thread.join();  // within one wait, with the clock standing still
}

TEST_F(NativePlayerTest, BadFilesNeverCrashAndABadTrackMovesOn) {
  platform::fake::TempDir tmp;
  std::ifstream in(media() / "t.mp3", std::ios::binary);
  const std::string mp3{std::istreambuf_iterator<char>(in), {}};
  std::ofstream(tmp / "cut.mp3", std::ios::binary) << mp3.substr(0, mp3.size() / 2);
  std::string garbled = mp3;
  // Overwrites 2000 bytes from a third of the way in, which needs a file of at least 3000 bytes.
  // As 31 is odd, the pattern runs through every byte value, and it is the same on each run.
  for (std::size_t i = garbled.size() / 3; i < garbled.size() / 3 + 2000; ++i)
    garbled[i] = static_cast<char>(i * 31);
  std::ofstream(tmp / "garbled.mp3", std::ios::binary) << garbled;
  std::ofstream(tmp / "empty.mp3", std::ios::binary) << "";
  struct Case {
    std::string name;
    bool plays;
  };
  start();
  std::uint64_t n = 0;
  // One thread takes all four in turn, so a failure must leave it able to load the next. The last
  // name is never written to disk.
  for (const auto& c : {Case{"cut.mp3", true}, Case{"garbled.mp3", true}, Case{"empty.mp3", false},
                        Case{"deleted.mp3", false}}) {
    player.sender->send(NativeLoad{tmp / c.name, ++n, 70, false});
    // 4 s of clock time, enough for the full 3 s track to end.
    for (int i = 0; i < 8; ++i) step(500ms);
    const auto rs = taken();
    // A playable one ends (the garbage is skipped); an unplayable one is an error: either way the
    // queue moves on.
    EXPECT_EQ(count(rs, "ended"), c.plays ? 1U : 0U) << c.name;
    EXPECT_EQ(count(rs, "error"), c.plays ? 0U : 1U) << c.name;
  }
}

// The real output: SDL's "disk" driver writes what the device plays into a file.
TEST(NativePlayerOnSdl, AnMp3PlaysToItsEndOnTheDiskDriverAndEndsOnce) {
  config::testing::use_app_catalogues();
  platform::fake::TempDir out;
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (out / "out.raw").c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);
  platform::SystemClock clock;
  // Created after the variables are set, since SDL reads them when it opens its audio. The delay
  // of 1 ms between writes lets the track run faster than real time.
  platform::SdlAudio audio;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // The callback refers to locals of this test, so the thread has to be joined before they go out
  // of scope.
  auto player = spawn_music_player(audio, clock, [&](const json::Value& r) {
    std::lock_guard lock(mutex);
    events.push_back(r.find("e")->as_string());
    changed.notify_all();
  });
  player.sender->send(NativeLoad{media() / "t.mp3", 1, 70, false});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return std::ranges::count(events, "ended") == 1; }));
  }
  std::this_thread::sleep_for(1200ms);  // two more waits of the thread: no second "ended"
  player.sender->close();
  player.thread.join();
  // Read without the lock: after the join no other thread touches the list.
  EXPECT_EQ(std::ranges::count(events, "ended"), 1);
  EXPECT_EQ(std::ranges::count(events, "error"), 0);
  EXPECT_GT(std::filesystem::file_size(out / "out.raw"), 0U);
}

}  // namespace
}  // namespace zt::music
