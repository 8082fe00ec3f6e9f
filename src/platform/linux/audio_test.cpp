#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "fakes/audio_clips.hpp"
#include "fakes/private_pulse.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/ffmpeg_decode.hpp"
#include "platform/linux/loaded_audio.hpp"
#include "platform/linux/sdl_audio.hpp"

extern char** environ;

// libpulse and libdbus (which SDL loads on a desktop) keep a few allocations for the process's life.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpulse.so\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

namespace zt::platform {
namespace {

using namespace std::chrono_literals;

// The name of the sink that the first playing stream is on, "" while none plays.
std::string playing_on() {
  auto rows = [](const std::string& command) {
    std::vector<std::vector<std::string>> out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[1024];
      while (std::fgets(line, sizeof line, pipe)) {
        std::vector<std::string> row;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) row.push_back(field);
        if (row.size() > 1) out.push_back(row);
      }
      ::pclose(pipe);
    }
    return out;
  };
  const auto inputs = rows("pactl list short sink-inputs 2>/dev/null");
  if (inputs.empty()) return "";
  for (const auto& sink : rows("pactl list short sinks 2>/dev/null")) {
    if (sink[0] == inputs.front()[1]) return sink[1];
  }
  return "";
}

float peak(const DecodedAudio& audio) {
  float most = 0;
  for (float s : audio.samples) most = std::max(most, std::abs(s));
  return most;
}

TEST(FfmpegDecode, ReadsTheClipsTheSpeechServiceAndMusicSend) {
  struct Case {
    fakes::ClipSpec spec;
  };
  const Case cases[] = {
      {{.format = "mp3", .seconds = 0.5, .rate = 24000, .channels = 1}},
      {{.format = "wav", .seconds = 0.5, .rate = 24000, .channels = 1}},
      {{.format = "wav", .seconds = 0.5, .rate = 48000, .channels = 2}},
      {{.format = "mp3", .seconds = 0.5, .rate = 44100, .channels = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.format + " " + std::to_string(c.spec.rate) + "/" + std::to_string(c.spec.channels));
    const std::string bytes = fakes::audio_clip(c.spec);
    ASSERT_FALSE(bytes.empty()) << "ffmpeg could not make the clip";
    EXPECT_EQ(has_wav_header(bytes), c.spec.format == "wav");
    auto decoded = ffmpeg_decode_audio(bytes);
    ASSERT_TRUE(decoded) << decoded.error().arg("error");
    EXPECT_EQ(decoded->rate, c.spec.rate);
    EXPECT_EQ(decoded->channels, c.spec.channels);
    // MP3 adds an encoder delay and padding of a frame or two.
    EXPECT_GE(decoded->duration(), 480ms);
    EXPECT_LE(decoded->duration(), 600ms);
    // lavfi's sine has an amplitude of 1/8 (less after ffmpeg's own up-mix to stereo).
    EXPECT_GT(peak(*decoded), 0.08f);
    EXPECT_LT(peak(*decoded), 0.14f);
  }
}

TEST(FfmpegDecode, BadBytesFailWithTheDecodersText) {
  const std::string mp3 = fakes::audio_clip({.format = "mp3", .seconds = 1.0});
  const std::string wav_head_only = fakes::audio_clip({.format = "wav"}).substr(0, 30);
  for (const std::string& bytes : {std::string(), std::string("not audio at all, just some words"),
                                   std::string("RIFF\xff\xff\xff\xffWAVEjunkjunkjunkjunk", 24), wav_head_only,
                                   std::string(4096, '\0')}) {
    auto decoded = ffmpeg_decode_audio(bytes);
    ASSERT_FALSE(decoded) << bytes.size() << " bytes decoded";
    EXPECT_EQ(decoded.error().key, "audio.bad_data");
    EXPECT_FALSE(decoded.error().arg("error").empty());
  }
  // A file cut off half-way gives what it holds.
  auto half = ffmpeg_decode_audio(std::string_view(mp3).substr(0, mp3.size() / 2));
  ASSERT_TRUE(half) << half.error().arg("error");
  EXPECT_GT(half->duration(), 300ms);
  EXPECT_LT(half->duration(), 700ms);
}

// SDL's "disk" driver writes what the device plays into a file, in the device's format (32-bit
// float here), as fast as SDL_DISKAUDIODELAY allows.
class DiskDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
  }
  std::vector<float> written() const {
    std::ifstream in(output_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }
  static bool wait_played(const AudioSink& sink) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!sink.played_everything()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  fake::TempDir dir_;
  std::string output_ = (dir_.path() / "out.raw").string();
};

TEST_F(DiskDriver, PlaysTheSamplesAtTheVolumeAsked) {
  SdlAudio audio;
  // An unknown name plays on the default device.
  auto sink = audio.open_output("No Such Device");
  ASSERT_TRUE(sink) << sink.error().arg("error");
  (*sink)->set_volume(0.5f);
  std::vector<float> mono(24000 / 5, 0.5f);  // 200 ms at 24 kHz, converted by the sink
  // The device plays on meanwhile, in real time: what is queued plus the time since the append
  // covers the tone, however late this thread gets to look.
  const auto appended = std::chrono::steady_clock::now();
  ASSERT_TRUE((*sink)->append(mono, 24000, 1));
  const auto queued = (*sink)->queued();
  EXPECT_GT(queued + (std::chrono::steady_clock::now() - appended), 150ms);
  ASSERT_TRUE(wait_played(**sink));
  // SDL's resampler keeps a few milliseconds of its filter's padding.
  EXPECT_GE((*sink)->position(), 170ms);
  sink->reset();

  const std::vector<float> out = written();
  const auto loud = std::ranges::count_if(out, [](float s) { return std::abs(s - 0.25f) < 0.01f; });
  // At least 150 ms of the tone arrived at half volume, and nothing near full volume (the
  // resampler rings a little at the step).
  EXPECT_GT(loud, 48000 * 2 * 15 / 100);
  EXPECT_LE(*std::ranges::max_element(out), 0.3f);
}

TEST_F(DiskDriver, StopDropsWhatIsQueuedAtOnce) {
  SdlAudio audio;
  auto sink = audio.open_output("");
  ASSERT_TRUE(sink) << sink.error().arg("error");
  std::vector<float> long_tone(48000 * 2 * 5, 0.5f);  // 5 s
  ASSERT_TRUE((*sink)->append(long_tone, 48000, 2));
  EXPECT_FALSE((*sink)->played_everything());
  (*sink)->stop();
  EXPECT_TRUE((*sink)->played_everything());
  EXPECT_EQ((*sink)->queued(), 0ms);
  EXPECT_EQ((*sink)->position(), 0ms);
  EXPECT_FALSE((*sink)->append(long_tone, 0, 2));
}

TEST(SdlAudio, NoDriverAtAllIsNoDevice) {
  ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  SdlAudio audio;
  EXPECT_TRUE(audio.list_output_device_names().empty());
  auto sink = audio.open_output("");
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().key, "audio.no_device");
  EXPECT_FALSE(sink.error().arg("error").empty());
}

TEST(SdlAudio, OpensThePulseSinkNamedByItsDescription) {
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  fakes::PrivatePulse pulse({"Tiller Test", "Other"});
  ASSERT_TRUE(pulse.ready());
  SdlAudio audio;
  const auto names = audio.list_output_device_names();
  ASSERT_NE(std::ranges::find(names, "Tiller Test"), names.end());
  ASSERT_NE(std::ranges::find(names, "Other"), names.end());
  for (const std::string name : {"Tiller Test", "Other"}) {
    auto sink = audio.open_output(name);
    ASSERT_TRUE(sink) << sink.error().arg("error");
    std::vector<float> tone(48000 * 2, 0.1f);
    ASSERT_TRUE((*sink)->append(tone, 48000, 2));
    const std::string sink_name = name == "Tiller Test" ? "sink0" : "sink1";
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
      seen = playing_on() == sink_name;
      if (!seen) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(seen) << name << ": " << playing_on();
  }
}


// The program's sound comes from the module it loads at the first sound: decoding and playing go
// through it as through SdlAudio itself.
TEST_F(DiskDriver, TheLoadedModuleDecodesAndPlaysFromItsFirstCall) {
  LoadedAudio audio({ZT_AUDIO_MODULE});
  EXPECT_FALSE(audio.loaded()) << "loaded before any sound";
  auto decoded = audio.decode_audio(fakes::audio_clip({.format = "mp3", .seconds = 0.3, .rate = 48000, .channels = 2}));
  ASSERT_TRUE(decoded) << decoded.error().arg("error");
  EXPECT_TRUE(audio.loaded());
  EXPECT_EQ(decoded->rate, 48000);
  auto bad = audio.decode_audio("not audio at all");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().key, "audio.bad_data");
  auto sink = audio.open_output("");
  ASSERT_TRUE(sink) << sink.error().arg("error");
  ASSERT_TRUE((*sink)->append(decoded->samples, decoded->rate, decoded->channels));
  ASSERT_TRUE(wait_played(**sink));
  sink->reset();
  EXPECT_GT(written().size(), decoded->samples.size() / 2);
}

// Without the module the program still runs: no devices, no decoders, and each failure says why.
TEST(LoadedAudio, AMissingModuleIsNoDeviceAndNoDecoderWithItsReason) {
  fake::TempDir dir;
  const auto not_a_module = dir.path() / "libzav-tiller-audio.so";
  std::ofstream(not_a_module) << "not a library";
  LoadedAudio audio({dir.path() / "missing.so", not_a_module});
  EXPECT_TRUE(audio.list_output_device_names().empty());
  auto sink = audio.open_output("");
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error().key, "audio.no_device");
  EXPECT_NE(sink.error().arg("error").find("missing.so"), std::string::npos) << sink.error().arg("error");
  EXPECT_NE(sink.error().arg("error").find("libzav-tiller-audio.so"), std::string::npos);
  auto decoded = audio.decode_audio("RIFF");
  auto decoder = audio.open_decoder(not_a_module, "mp3");
  ASSERT_FALSE(decoded);
  ASSERT_FALSE(decoder);
  for (const Fail& failed : {decoded.error(), decoder.error()}) {
    EXPECT_EQ(failed.key, "audio.bad_data");
    EXPECT_EQ(failed.arg("error"), sink.error().arg("error"));
  }
  EXPECT_FALSE(audio.loaded());
}

}  // namespace
}  // namespace zt::platform
